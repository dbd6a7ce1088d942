<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Aurelis::MainWindow</name>
    <message>
        <source>Options</source>
        <translation>Options</translation>
    </message>
</context>
<context>
    <name>Slideshow</name>
    <message>
        <source>slide01</source>
        <translation>Explore the world of Embers.</translation>
    </message>
    <message>
        <source>slide02</source>
        <translation>Meet new allies.</translation>
    </message>
    <message>
        <source>slide03</source>
        <translation>Forge your fate.</translation>
    </message>
</context>
</TS>
