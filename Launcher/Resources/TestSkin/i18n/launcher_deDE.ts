<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Aurelis::MainWindow</name>
    <message>
        <source>Options</source>
        <translation>Optionen</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Game Preferences</source>
        <translation>Spieleinstellungen</translation>
    </message>
    <message>
        <source>Reset Game Preferences</source>
        <translation>Spieleinstellungen zurücksetzen</translation>
    </message>
    <message>
        <source>Downloader Preferences</source>
        <translation>Downloader-Einstellungen</translation>
    </message>
    <message>
        <source>Parental Controls</source>
        <translation>Jugendschutz</translation>
    </message>
    <message>
        <source>Download Public Test</source>
        <translation>Öffentlichen Test herunterladen</translation>
    </message>
    <message>
        <source>Play Public Test</source>
        <translation>Öffentlichen Test spielen</translation>
    </message>
    <message>
        <source>Connection Information</source>
        <translation>Verbindungsinformationen</translation>
    </message>
    <message>
        <source>Community Website</source>
        <translation>Community-Website</translation>
    </message>
    <message>
        <source>Forums</source>
        <translation>Foren</translation>
    </message>
    <message>
        <source>Technical Support</source>
        <translation>Technischer Support</translation>
    </message>
    <message>
        <source>Are you sure you want to reset all game preferences?</source>
        <translation>Möchtest du wirklich alle Spieleinstellungen zurücksetzen?</translation>
    </message>
</context>
<context>
    <name>Prompt</name>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>ProgressScreen</name>
    <message>
        <source>SETUP</source>
        <translation>EINRICHTUNG</translation>
    </message>
    <message>
        <source>PLAYABLE</source>
        <translation>SPIELBAR</translation>
    </message>
    <message>
        <source>OPTIMAL</source>
        <translation>OPTIMAL</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>Installation läuft ...</translation>
    </message>
    <message>
        <source>Install complete</source>
        <translation>Installation abgeschlossen</translation>
    </message>
    <message>
        <source>Canceling...</source>
        <translation>Wird abgebrochen ...</translation>
    </message>
    <message>
        <source>Initializing...</source>
        <translation>Wird vorbereitet ...</translation>
    </message>
    <message>
        <source>Reconfiguring game files. Please wait.</source>
        <translation>Spieldateien werden neu eingerichtet. Bitte warten.</translation>
    </message>
    <message>
        <source>Game is up to date</source>
        <translation>Das Spiel ist aktuell</translation>
    </message>
    <message>
        <source>Launching...</source>
        <translation>Wird gestartet ...</translation>
    </message>
    <message>
        <source>Recalibrating...</source>
        <translation>Wird neu berechnet ...</translation>
    </message>
    <message>
        <source>TOTAL DOWNLOAD REMAINING:</source>
        <translation>VERBLEIBENDER DOWNLOAD:</translation>
    </message>
    <message>
        <source>UPDATING FILES</source>
        <translation>DATEIEN WERDEN AKTUALISIERT</translation>
    </message>
    <message>
        <source>/s</source>
        <translation>/s</translation>
    </message>
</context>
<context>
    <name>Sizes</name>
    <message>
        <source> Bytes</source>
        <translation> Byte</translation>
    </message>
    <message>
        <source>KB</source>
        <translation>KB</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>MB</translation>
    </message>
    <message>
        <source>GB</source>
        <translation>GB</translation>
    </message>
    <message>
        <source>%1%</source>
        <translation>%1 %</translation>
    </message>
</context>
<context>
    <name>RelaunchDialog</name>
    <message>
        <source>Update Required</source>
        <translation>Update erforderlich</translation>
    </message>
    <message>
        <source>Update Available</source>
        <translation>Update verfügbar</translation>
    </message>
    <message>
        <source>Restart Launcher</source>
        <translation>Launcher neu starten</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Neu starten</translation>
    </message>
</context>
<context>
    <name>MinimumSpecificationsDialog</name>
    <message>
        <source>Below Minimum Specifications</source>
        <translation>Unter den Mindestanforderungen</translation>
    </message>
</context>
<context>
    <name>Slideshow</name>
    <message>
        <source>slide01</source>
        <translation>Erkunde die Welt von Embers.</translation>
    </message>
    <message>
        <source>slide02</source>
        <translation>Triff neue Verbündete.</translation>
    </message>
</context>
</TS>
