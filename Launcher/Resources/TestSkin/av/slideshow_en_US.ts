<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Slideshow</name>
    <message>
        <source>slide01</source>
        <translation>Explore the world of Ashen Vale.</translation>
    </message>
    <message>
        <source>slide02</source>
        <translation>Gather your companions.</translation>
    </message>
    <message>
        <source>slide03</source>
        <translation>Rise from the ashes.</translation>
    </message>
</context>
</TS>
