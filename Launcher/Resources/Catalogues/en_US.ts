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
</TS>
