<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="tr_TR">
<context>
    <name>Test</name>
    <message>
        <source>Install</source>
        <comment>allcaps</comment>
        <translation>kurulumu indir</translation>
    </message>
    <message>
        <source>Plain</source>
        <translation>indir</translation>
    </message>
</context>
</TS>
