<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Slideshow</name>
    <message>
        <source>slide01</source>
        <translation>Erkunde die Welt von Ashen Vale.</translation>
    </message>
    <message>
        <source>slide02</source>
        <translation>Versammle deine Gefährten.</translation>
    </message>
    <message>
        <source>slide03</source>
        <translation>Erhebe dich aus der Asche.</translation>
    </message>
</context>
</TS>
