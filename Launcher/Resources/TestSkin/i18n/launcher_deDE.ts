<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AgentErrors</name>
    <message>
        <source>A folder could not be accessed because it is locked by another application.  Please close all other applications, temporarily deactivate your anti-virus software, and try again.</source>
        <translation>Auf einen Ordner konnte nicht zugegriffen werden, weil ein anderes Programm ihn sperrt.  Bitte schließe alle anderen Programme, deaktiviere vorübergehend deine Antivirensoftware und versuche es erneut.</translation>
    </message>
    <message>
        <source>A required file is locked by another application.  Please close all other applications, temporarily deactivate your anti-virus software, and try again.</source>
        <translation>Eine benötigte Datei wird von einem anderen Programm gesperrt.  Bitte schließe alle anderen Programme, deaktiviere vorübergehend deine Antivirensoftware und versuche es erneut.</translation>
    </message>
    <message>
        <source>An unexpected JSON communication error occurred.  Please contact Customer Support.</source>
        <translation>Bei der JSON-Kommunikation ist ein unerwarteter Fehler aufgetreten.  Bitte wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>An unexpected communication error occurred.  Please try again or contact Customer Support.</source>
        <translation>Ein unerwarteter Kommunikationsfehler ist aufgetreten.  Bitte versuche es erneut oder wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>An unexpected decryption error occurred.  Please contact Customer Support.</source>
        <translation>Beim Entschlüsseln ist ein unerwarteter Fehler aufgetreten.  Bitte wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>An unexpected disk error occurred.  Please contact Customer Support.</source>
        <translation>Ein unerwarteter Datenträgerfehler ist aufgetreten.  Bitte wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>An unexpected error occurred in the Rallypoint Update Agent registry.  Please contact Customer Support.</source>
        <translation>In der Registrierung des Rallypoint Update Agent ist ein unerwarteter Fehler aufgetreten.  Bitte wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>An unexpected error occurred in the Rallypoint Update Agent.  Please contact Customer Support.</source>
        <translation>Im Rallypoint Update Agent ist ein unerwarteter Fehler aufgetreten.  Bitte wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>An unexpected error occurred while adding a child resource. Please contact Customer Support.</source>
        <translation>Beim Hinzufügen einer untergeordneten Ressource ist ein unerwarteter Fehler aufgetreten. Bitte wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>An unexpected error occurred while creating a resource. Please contact Customer Support.</source>
        <translation>Beim Anlegen einer Ressource ist ein unerwarteter Fehler aufgetreten. Bitte wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>An unexpected error occurred while downloading a backup file.  Please contact Customer Support.</source>
        <translation>Beim Herunterladen einer Sicherungsdatei ist ein unerwarteter Fehler aufgetreten.  Bitte wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>An unexpected error occurred while finding a task for this resource. Please contact Customer Support.</source>
        <translation>Beim Suchen einer Aufgabe für diese Ressource ist ein unerwarteter Fehler aufgetreten. Bitte wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>An unexpected error occurred while handling a resource. Please contact Customer Support.</source>
        <translation>Beim Bearbeiten einer Ressource ist ein unerwarteter Fehler aufgetreten. Bitte wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>An unexpected error occurred while trying to install. Please try again or contact Customer Support.</source>
        <translation>Bei der Installation ist ein unerwarteter Fehler aufgetreten. Bitte versuche es erneut oder wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>An unexpected error occurred while updating required files.  Please try again.</source>
        <translation>Beim Aktualisieren benötigter Dateien ist ein unerwarteter Fehler aufgetreten.  Bitte versuche es erneut.</translation>
    </message>
    <message>
        <source>An unexpected file management error has occurred.  Please try again.</source>
        <translation>Bei der Dateiverwaltung ist ein unerwarteter Fehler aufgetreten.  Bitte versuche es erneut.</translation>
    </message>
    <message>
        <source>An unexpected streaming error occurred.  Please contact Customer Support.</source>
        <translation>Beim Streaming ist ein unerwarteter Fehler aufgetreten.  Bitte wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>An unexpected system error occurred. Please contact customer support.</source>
        <translation>Ein unerwarteter Systemfehler ist aufgetreten. Bitte wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>An unexpected threading error has occurred.  Please restart your computer and try again.</source>
        <translation>Ein unerwarteter Thread-Fehler ist aufgetreten.  Bitte starte deinen Computer neu und versuche es erneut.</translation>
    </message>
    <message>
        <source>Data required to install this game could not be found.  Please try again. If this error reoccurs, please try installing %1 as a digital download on Rallypoint.</source>
        <translation>Für die Installation dieses Spiels benötigte Daten wurden nicht gefunden.  Bitte versuche es erneut. Tritt dieser Fehler wieder auf, installiere %1 bitte als digitalen Download über Rallypoint.</translation>
    </message>
    <message>
        <source>Failed to change permissions on a critical file.  Please log in as an administrator and try again.</source>
        <translation>Die Berechtigungen einer wichtigen Datei konnten nicht geändert werden.  Bitte melde dich als Administrator an und versuche es erneut.</translation>
    </message>
    <message>
        <source>Failed to connect to the internet.  Please check your internet connection and try again.</source>
        <translation>Es konnte keine Verbindung zum Internet hergestellt werden.  Bitte prüfe deine Internetverbindung und versuche es erneut.</translation>
    </message>
    <message>
        <source>Failed to create thread.  Please restart your computer and try again.</source>
        <translation>Ein Thread konnte nicht erstellt werden.  Bitte starte deinen Computer neu und versuche es erneut.</translation>
    </message>
    <message>
        <source>Failed to download a required file.  Please check your internet connection and try again.</source>
        <translation>Eine benötigte Datei konnte nicht heruntergeladen werden.  Bitte prüfe deine Internetverbindung und versuche es erneut.</translation>
    </message>
    <message>
        <source>Failed to download a required installation file (%1).  Please check your internet connection and try again.</source>
        <translation>Eine benötigte Installationsdatei (%1) konnte nicht heruntergeladen werden.  Bitte prüfe deine Internetverbindung und versuche es erneut.</translation>
    </message>
    <message>
        <source>Failed to download a required update. Please check your internet connection and try again.</source>
        <translation>Ein benötigtes Update konnte nicht heruntergeladen werden. Bitte prüfe deine Internetverbindung und versuche es erneut.</translation>
    </message>
    <message>
        <source>Failed to launch a critical file.  Please close all other applications, temporarily deactivate your anti-virus software, and try again.  Alternatively, log in as an administrator and try again.</source>
        <translation>Eine wichtige Datei konnte nicht gestartet werden.  Bitte schließe alle anderen Programme, deaktiviere vorübergehend deine Antivirensoftware und versuche es erneut.  Du kannst dich auch als Administrator anmelden und es erneut versuchen.</translation>
    </message>
    <message>
        <source>Failed to read a required file.  Please close all other applications, temporarily deactivate your anti-virus software, and try again.</source>
        <translation>Eine benötigte Datei konnte nicht gelesen werden.  Bitte schließe alle anderen Programme, deaktiviere vorübergehend deine Antivirensoftware und versuche es erneut.</translation>
    </message>
    <message>
        <source>Failed to read from the Rallypoint Update Agent registry. Please contact Customer Support.</source>
        <translation>Die Registrierung des Rallypoint Update Agent konnte nicht gelesen werden. Bitte wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>Failed to start the streaming download. Please check your internet connection and try again.</source>
        <translation>Der Streaming-Download konnte nicht gestartet werden. Bitte prüfe deine Internetverbindung und versuche es erneut.</translation>
    </message>
    <message>
        <source>Failed to write to a required file.  Please close all other applications, temporarily deactivate your anti-virus software, and try again.</source>
        <translation>In eine benötigte Datei konnte nicht geschrieben werden.  Bitte schließe alle anderen Programme, deaktiviere vorübergehend deine Antivirensoftware und versuche es erneut.</translation>
    </message>
    <message>
        <source>Failed to write to the Rallypoint Update Agent registry.  Please contact Customer Support.</source>
        <translation>In die Registrierung des Rallypoint Update Agent konnte nicht geschrieben werden.  Bitte wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>If your installation disc has been ejected, please reinsert it and try again.  If not, or if you keep seeing this error, please log in to Rallypoint and install %1 digitally.</source>
        <translation>Wurde deine Installations-CD ausgeworfen, lege sie bitte wieder ein und versuche es erneut.  Falls nicht, oder wenn dieser Fehler weiterhin erscheint, melde dich bitte bei Rallypoint an und installiere %1 digital.</translation>
    </message>
    <message>
        <source>Information needed for the Rallypoint Update Agent registry was not found or was not understood.  Please contact Customer Support.</source>
        <translation>Für die Registrierung des Rallypoint Update Agent benötigte Informationen wurden nicht gefunden oder nicht verstanden.  Bitte wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>Information needed for the Rallypoint Update Agent registry was not found.  Please try again.</source>
        <translation>Für die Registrierung des Rallypoint Update Agent benötigte Informationen wurden nicht gefunden.  Bitte versuche es erneut.</translation>
    </message>
    <message>
        <source>Information needed for the Rallypoint Update Agent registry was not understood.  Please contact Customer Support.</source>
        <translation>Für die Registrierung des Rallypoint Update Agent benötigte Informationen wurden nicht verstanden.  Bitte wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>The file path&apos;s length exceeds the maximum size of %1. Please try installing to a path with a shorter name.</source>
        <translation>Der Dateipfad ist länger als die Höchstlänge von %1. Bitte installiere in einen Pfad mit kürzerem Namen.</translation>
    </message>
    <message>
        <source>The folder you selected cannot be used. Please select a different folder.</source>
        <translation>Der gewählte Ordner kann nicht verwendet werden. Bitte wähle einen anderen Ordner.</translation>
    </message>
    <message>
        <source>There is already a folder named %1 in this location.  The existing folder will be replaced and any files in it will be deleted.  Is this ok?</source>
        <translation>An diesem Ort gibt es bereits einen Ordner namens %1.  Der vorhandene Ordner wird ersetzt und alle Dateien darin werden gelöscht.  Ist das in Ordnung?</translation>
    </message>
    <message>
        <source>There is insufficient space on your hard drive. Please clear some space or select a different drive and try again.</source>
        <translation>Auf deiner Festplatte ist nicht genug Platz. Bitte schaffe Platz oder wähle ein anderes Laufwerk und versuche es erneut.</translation>
    </message>
    <message>
        <source>This download isn&apos;t authorized by the Tarnwell Tracker.  Please contact Customer Support.</source>
        <translation>Dieser Download ist vom Tarnwell Tracker nicht freigegeben.  Bitte wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>This product or game identifier was not recognized. Please contact Customer Support.</source>
        <translation>Diese Produkt- oder Spielkennung wurde nicht erkannt. Bitte wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>You do not have permission to perform this action because you lack the necessary privileges. Please make sure you are running this program as an administrator and try again. If you are running Windows, select &quot;yes&quot; if a window pops up asking you to allow changes to your computer.

If this error reoccurs, please speak with your system administrator, or contact Customer Support.</source>
        <translation>Dir fehlen die nötigen Rechte für diese Aktion. Bitte stelle sicher, dass du dieses Programm als Administrator ausführst, und versuche es erneut. Unter Windows wähle „Ja“, wenn ein Fenster fragt, ob Änderungen an deinem Computer erlaubt werden sollen.

Tritt dieser Fehler wieder auf, sprich bitte mit deinem Systemadministrator oder wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>You do not have permission to use this folder.  Please choose another folder, or make sure you are running this program as an administrator, and try again.</source>
        <translation>Du hast keine Berechtigung, diesen Ordner zu verwenden.  Bitte wähle einen anderen Ordner oder stelle sicher, dass du dieses Programm als Administrator ausführst, und versuche es erneut.</translation>
    </message>
    <message>
        <source>Your installation could not be started.  Please try again. If this error reoccurs, please try installing %1 as a digital download on Rallypoint.</source>
        <translation>Deine Installation konnte nicht gestartet werden.  Bitte versuche es erneut. Tritt dieser Fehler wieder auf, installiere %1 bitte als digitalen Download über Rallypoint.</translation>
    </message>
</context>
<context>
    <name>Aurelis::FlowController</name>
    <message>
        <source>%1 cannot be launched from a folder that has one of the following characters: *&gt;&lt;|?&quot;</source>
        <translation>%1 kann nicht aus einem Ordner gestartet werden, dessen Name eines der folgenden Zeichen enthält: *&gt;&lt;|?&quot;</translation>
    </message>
    <message>
        <source>%1 is already running.</source>
        <translation>%1 läuft bereits.</translation>
    </message>
    <message>
        <source>%1: Failed to resolve install data URL from %2.  Please check your internet connection.</source>
        <translation>%1: Die Adresse der Installationsdaten konnte nicht von %2 ermittelt werden.  Bitte prüfe deine Internetverbindung.</translation>
    </message>
    <message>
        <source>A communication error occurred, please restart.  If problems persist contact customer support.</source>
        <translation>Ein Kommunikationsfehler ist aufgetreten, bitte starte neu.  Bestehen die Probleme weiter, wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>An internal error occurred, please restart.  If problems persist contact customer support.</source>
        <translation>Ein interner Fehler ist aufgetreten, bitte starte neu.  Bestehen die Probleme weiter, wende dich an den Kundendienst.</translation>
    </message>
    <message>
        <source>Failed to retrieve %1 properties.</source>
        <translation>Die Eigenschaften von %1 konnten nicht abgerufen werden.</translation>
    </message>
    <message>
        <source>Failed to update tools.</source>
        <translation>Die Werkzeuge konnten nicht aktualisiert werden.</translation>
    </message>
    <message>
        <source>Game is already running.</source>
        <translation>Das Spiel läuft bereits.</translation>
    </message>
    <message>
        <source>The Tarnwell Launcher must be in the same folder as a Tarnwell game.</source>
        <translation>Der Tarnwell Launcher muss im selben Ordner liegen wie ein Tarnwell-Spiel.</translation>
    </message>
    <message>
        <source>Unknown Tome Path Error (%1)</source>
        <translation>Unbekannter Fehler beim Pfad der Installationsquelle (%1)</translation>
    </message>
</context>
<context>
    <name>Aurelis::MainWindow</name>
    <message>
        <source>Are you sure you want to reset all game preferences?</source>
        <translation>Möchtest du wirklich alle Spieleinstellungen zurücksetzen?</translation>
    </message>
    <message>
        <source>Community Website</source>
        <translation>Community-Website</translation>
    </message>
    <message>
        <source>Connection Information</source>
        <translation>Verbindungsinformationen</translation>
    </message>
    <message>
        <source>Download Public Test</source>
        <translation>Öffentlichen Test herunterladen</translation>
    </message>
    <message>
        <source>Downloader Preferences</source>
        <translation>Downloader-Einstellungen</translation>
    </message>
    <message>
        <source>Forums</source>
        <translation>Foren</translation>
    </message>
    <message>
        <source>Game Preferences</source>
        <translation>Spieleinstellungen</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>Optionen</translation>
    </message>
    <message>
        <source>Parental Controls</source>
        <translation>Jugendschutz</translation>
    </message>
    <message>
        <source>Play Public Test</source>
        <translation>Öffentlichen Test spielen</translation>
    </message>
    <message>
        <source>Please run the game launcher from your game directory.</source>
        <translation>Bitte starte den Spiel-Launcher aus deinem Spielordner.</translation>
    </message>
    <message>
        <source>Product code (%1) not recognized.</source>
        <translation>Produktcode (%1) nicht erkannt.</translation>
    </message>
    <message>
        <source>Reset Game Preferences</source>
        <translation>Spieleinstellungen zurücksetzen</translation>
    </message>
    <message>
        <source>Technical Support</source>
        <translation>Technischer Support</translation>
    </message>
    <message>
        <source>The %1 launcher is already running. Please close it before running the %2 launcher.</source>
        <translation>Der Launcher von %1 läuft bereits. Bitte schließe ihn, bevor du den Launcher von %2 startest.</translation>
    </message>
    <message>
        <source>Your installation of %1 must be optimized before you can play. This process takes 15-60 minutes and should not be canceled once it begins. Do you wish to proceed?</source>
        <translation>Deine Installation von %1 muss optimiert werden, bevor du spielen kannst. Das dauert 15 bis 60 Minuten und sollte nach dem Start nicht abgebrochen werden. Möchtest du fortfahren?</translation>
    </message>
</context>
<context>
    <name>AurelisCommon</name>
    <message>
        <source>Tarnwell Launcher</source>
        <translation>Tarnwell Launcher</translation>
    </message>
</context>
<context>
    <name>Buttons</name>
    <message>
        <source>GLOW</source>
        <translation>LEUCHTEN</translation>
    </message>
    <message>
        <source>PICTURE TEXT</source>
        <translation>BILDTEXT</translation>
    </message>
    <message>
        <source>PLAIN</source>
        <translation>SCHLICHT</translation>
    </message>
    <message>
        <source>SHADOW</source>
        <translation>SCHATTEN</translation>
    </message>
</context>
<context>
    <name>ConnectionInfoDialog</name>
    <message>
        <source>Completed: %1 of %2 (%3%)</source>
        <translation>Fertig: %1 von %2 (%3 %)</translation>
    </message>
    <message>
        <source>Connection Information</source>
        <translation>Verbindungsinformationen</translation>
    </message>
    <message>
        <source>Couldn&apos;t get download connection information.</source>
        <translation>Die Verbindungsinformationen des Downloads konnten nicht abgerufen werden.</translation>
    </message>
    <message>
        <source>Direct Download Rate: %1/s</source>
        <translation>Direkte Downloadrate: %1/s</translation>
    </message>
    <message>
        <source>Direct Downloaded: %1</source>
        <translation>Direkt heruntergeladen: %1</translation>
    </message>
    <message>
        <source>Download Rate: %1/s</source>
        <translation>Downloadrate: %1/s</translation>
    </message>
    <message>
        <source>Downloaded: %1</source>
        <translation>Heruntergeladen: %1</translation>
    </message>
    <message>
        <source>Local Address: %1</source>
        <translation>Lokale Adresse: %1</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>P2P Download Rate: %1/s</source>
        <translation>P2P-Downloadrate: %1/s</translation>
    </message>
    <message>
        <source>P2P Downloaded: %1</source>
        <translation>Per P2P heruntergeladen: %1</translation>
    </message>
    <message>
        <source>Public Address: %1</source>
        <translation>Öffentliche Adresse: %1</translation>
    </message>
    <message>
        <source>There is no download in progress.</source>
        <translation>Es läuft kein Download.</translation>
    </message>
    <message>
        <source>Upload Rate: %1/s</source>
        <translation>Uploadrate: %1/s</translation>
    </message>
    <message>
        <source>Uploaded: %1</source>
        <translation>Hochgeladen: %1</translation>
    </message>
</context>
<context>
    <name>DownloaderPreferenceDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Download the rest after quitting</source>
        <translation>Den Rest nach dem Beenden herunterladen</translation>
    </message>
    <message>
        <source>Download the rest while playing</source>
        <translation>Den Rest während des Spielens herunterladen</translation>
    </message>
    <message>
        <source>Downloader Preferences</source>
        <translation>Downloader-Einstellungen</translation>
    </message>
    <message>
        <source>Enable peer-to-peer transfer</source>
        <translation>Peer-to-Peer-Übertragung aktivieren</translation>
    </message>
    <message>
        <source>Ignore the speed test</source>
        <translation>Geschwindigkeitstest übergehen</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>DriverCheck</name>
    <message>
        <source>: </source>
        <translation>: </translation>
    </message>
    <message>
        <source>Do you want to visit the Tarnwell support site for more information?</source>
        <translation>Möchtest du die Support-Website von Tarnwell besuchen, um mehr zu erfahren?</translation>
    </message>
    <message>
        <source>Operating System</source>
        <translation>Betriebssystem</translation>
    </message>
    <message>
        <source>Video Card</source>
        <translation>Grafikkarte</translation>
    </message>
    <message>
        <source>We have detected that your video card is not supported by %1.</source>
        <translation>Wir haben festgestellt, dass deine Grafikkarte von %1 nicht unterstützt wird.</translation>
    </message>
    <message>
        <source>We have detected that your video driver is not compatible with %1.</source>
        <translation>Wir haben festgestellt, dass dein Grafiktreiber nicht mit %1 kompatibel ist.</translation>
    </message>
    <message>
        <source>We have detected that your video driver may be incompatible with %1.</source>
        <translation>Wir haben festgestellt, dass dein Grafiktreiber möglicherweise nicht mit %1 kompatibel ist.</translation>
    </message>
    <message>
        <source>We have detected that your video driver may be incompatible with some older video cards when playing %1.</source>
        <translation>Wir haben festgestellt, dass dein Grafiktreiber beim Spielen von %1 mit manchen älteren Grafikkarten möglicherweise nicht kompatibel ist.</translation>
    </message>
    <message>
        <source>We have detected that your video driver may be out of date which may cause performance issues when playing %1.</source>
        <translation>Wir haben festgestellt, dass dein Grafiktreiber möglicherweise veraltet ist, was beim Spielen von %1 zu Leistungsproblemen führen kann.</translation>
    </message>
    <message>
        <source>Your system does not meet our minimum recommended specs for %1 and the gameplay experience may be poor.</source>
        <translation>Dein System erfüllt nicht unsere empfohlenen Mindestanforderungen für %1, das Spielerlebnis kann darunter leiden.</translation>
    </message>
</context>
<context>
    <name>GamePreferenceDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Direct3D 11</source>
        <translation>Direct3D 11</translation>
    </message>
    <message>
        <source>Direct3D 9</source>
        <translation>Direct3D 9</translation>
    </message>
    <message>
        <source>Display mode</source>
        <translation>Anzeigemodus</translation>
    </message>
    <message>
        <source>Full screen</source>
        <translation>Vollbild</translation>
    </message>
    <message>
        <source>Game Preferences</source>
        <translation>Spieleinstellungen</translation>
    </message>
    <message>
        <source>Graphics interface</source>
        <translation>Grafikschnittstelle</translation>
    </message>
    <message>
        <source>Hardware sound acceleration</source>
        <translation>Hardware-Soundbeschleunigung</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <source>Launch the 32-bit client</source>
        <translation>Den 32-Bit-Client starten</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Reset All Game Preferences</source>
        <translation>Alle Spieleinstellungen zurücksetzen</translation>
    </message>
    <message>
        <source>Windowed</source>
        <translation>Fenster</translation>
    </message>
    <message>
        <source>Windowed (maximised)</source>
        <translation>Fenster (maximiert)</translation>
    </message>
</context>
<context>
    <name>InstallScreen</name>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>INSTALL</source>
        <translation>INSTALLIEREN</translation>
    </message>
    <message>
        <source>Manual</source>
        <translation>Handbuch</translation>
    </message>
    <message>
        <source>Welcome. Install the game to begin your journey.</source>
        <translation>Willkommen. Installiere das Spiel, um deine Reise zu beginnen.</translation>
    </message>
</context>
<context>
    <name>LanguageSelectionDialog</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Choose Languages</source>
        <translation>Sprachen wählen</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Please choose at least one language.</source>
        <translation>Bitte wähle mindestens eine Sprache.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Sound</source>
        <translation>Ton</translation>
    </message>
</context>
<context>
    <name>MinSpecAV</name>
    <message>
        <source>1.5GB System Memory</source>
        <translation>1,5 GB Arbeitsspeicher</translation>
    </message>
    <message>
        <source>1GB System Memory</source>
        <translation>1 GB Arbeitsspeicher</translation>
    </message>
    <message>
        <source>2GB System Memory</source>
        <translation>2 GB Arbeitsspeicher</translation>
    </message>
    <message>
        <source>Ashen Vale requires a newer operating system to run.</source>
        <translation>Ashen Vale benötigt ein neueres Betriebssystem.</translation>
    </message>
    <message>
        <source>Pentium D 2.8GHz or AMD Athlon 64 X2 4400+</source>
        <translation>Pentium D 2,8 GHz oder AMD Athlon 64 X2 4400+</translation>
    </message>
    <message>
        <source>Windows Vista Service Pack 2</source>
        <translation>Windows Vista Service Pack 2</translation>
    </message>
    <message>
        <source>Windows XP Service Pack 3</source>
        <translation>Windows XP Service Pack 3</translation>
    </message>
</context>
<context>
    <name>MinSpecNDM</name>
    <message>
        <source>1.5GB System Memory</source>
        <translation>1,5 GB Arbeitsspeicher</translation>
    </message>
    <message>
        <source>1GB System Memory</source>
        <translation>1 GB Arbeitsspeicher</translation>
    </message>
    <message>
        <source>2.6GHz Pentium 4 or equivalent AMD Athlon processor</source>
        <translation>Pentium 4 mit 2,6 GHz oder vergleichbarer AMD-Athlon-Prozessor</translation>
    </message>
    <message>
        <source>2GB System Memory</source>
        <translation>2 GB Arbeitsspeicher</translation>
    </message>
    <message>
        <source>Nova Dominus requires a newer operating system to run.</source>
        <translation>Nova Dominus benötigt ein neueres Betriebssystem.</translation>
    </message>
    <message>
        <source>Windows Vista Service Pack 2</source>
        <translation>Windows Vista Service Pack 2</translation>
    </message>
    <message>
        <source>Windows XP Service Pack 3</source>
        <translation>Windows XP Service Pack 3</translation>
    </message>
</context>
<context>
    <name>MinSpecRoE</name>
    <message>
        <source>1GB System Memory</source>
        <translation>1 GB Arbeitsspeicher</translation>
    </message>
    <message>
        <source>2GB System Memory</source>
        <translation>2 GB Arbeitsspeicher</translation>
    </message>
    <message>
        <source>Pentium D or equivalent AMD Athlon processor</source>
        <translation>Pentium D oder vergleichbarer AMD-Athlon-Prozessor</translation>
    </message>
    <message>
        <source>Realm of Embers requires a newer operating system to run.</source>
        <translation>Realm of Embers benötigt ein neueres Betriebssystem.</translation>
    </message>
    <message>
        <source>Windows Vista Service Pack 2</source>
        <translation>Windows Vista Service Pack 2</translation>
    </message>
    <message>
        <source>Windows XP Service Pack 3</source>
        <translation>Windows XP Service Pack 3</translation>
    </message>
</context>
<context>
    <name>MinimumSpecificationsDialog</name>
    <message>
        <source>Below Minimum Specifications</source>
        <translation>Unter den Mindestanforderungen</translation>
    </message>
    <message>
        <source>Cannot Play</source>
        <translation>Spielen nicht möglich</translation>
    </message>
    <message>
        <source>More Info</source>
        <translation>Mehr erfahren</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>This computer is below the minimum specifications:</source>
        <translation>Dieser Computer liegt unter den Mindestanforderungen:</translation>
    </message>
    <message>
        <source>You may still play, but the game may run poorly.</source>
        <translation>Du kannst trotzdem spielen, aber das Spiel läuft möglicherweise schlecht.</translation>
    </message>
</context>
<context>
    <name>OptionsScreen</name>
    <message>
        <source>%1 required</source>
        <comment>8GB required</comment>
        <translation>%1 benötigt</translation>
    </message>
    <message>
        <source>ACCEPT</source>
        <translation>AKZEPTIEREN</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>Ändern</translation>
    </message>
    <message>
        <source>Choose a Folder</source>
        <translation>Ordner wählen</translation>
    </message>
    <message>
        <source>Could not install.</source>
        <translation>Installation nicht möglich.</translation>
    </message>
    <message>
        <source>Install to:</source>
        <translation>Installieren in:</translation>
    </message>
    <message>
        <source>Invalid installation options. Please try again.</source>
        <translation>Ungültige Installationsoptionen. Bitte versuche es erneut.</translation>
    </message>
    <message>
        <source>Languages:</source>
        <translation>Sprachen:</translation>
    </message>
    <message>
        <source>Scroll to the end of the licence agreement to accept it.</source>
        <translation>Scrolle bis zum Ende der Lizenzvereinbarung, um sie zu akzeptieren.</translation>
    </message>
</context>
<context>
    <name>ProductAV</name>
    <message>
        <source>Ashen Vale</source>
        <translation>Ashen Vale</translation>
    </message>
    <message>
        <source>Ashen Vale Beta</source>
        <translation>Ashen Vale Beta</translation>
    </message>
</context>
<context>
    <name>ProductNDM</name>
    <message>
        <source>Nova Dominus</source>
        <translation>Nova Dominus</translation>
    </message>
    <message>
        <source>Nova Dominus Beta</source>
        <translation>Nova Dominus Beta</translation>
    </message>
</context>
<context>
    <name>ProductRoE</name>
    <message>
        <source>Realm of Embers</source>
        <translation>Realm of Embers</translation>
    </message>
    <message>
        <source>Realm of Embers Beta</source>
        <translation>Realm of Embers Beta</translation>
    </message>
</context>
<context>
    <name>ProgressScreen</name>
    <message>
        <source>/s</source>
        <translation>/s</translation>
    </message>
    <message>
        <source>An unknown error (%1) has occured when attempting to download data.</source>
        <translation>Beim Herunterladen von Daten ist ein unbekannter Fehler (%1) aufgetreten.</translation>
    </message>
    <message>
        <source>Are you sure you want to stop the optimization process?</source>
        <translation>Möchtest du die Optimierung wirklich abbrechen?</translation>
    </message>
    <message>
        <source>Canceling...</source>
        <translation>Wird abgebrochen ...</translation>
    </message>
    <message>
        <source>Game is up to date</source>
        <translation>Das Spiel ist aktuell</translation>
    </message>
    <message>
        <source>Initializing...</source>
        <translation>Wird vorbereitet ...</translation>
    </message>
    <message>
        <source>Install complete</source>
        <translation>Installation abgeschlossen</translation>
    </message>
    <message>
        <source>Install not complete.  Are you sure you wish to cancel?</source>
        <translation>Die Installation ist nicht abgeschlossen.  Möchtest du wirklich abbrechen?</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>Installation läuft ...</translation>
    </message>
    <message>
        <source>Launching...</source>
        <translation>Wird gestartet ...</translation>
    </message>
    <message>
        <source>OPTIMAL</source>
        <translation>OPTIMAL</translation>
    </message>
    <message>
        <source>PLAY</source>
        <translation>SPIELEN</translation>
    </message>
    <message>
        <source>PLAYABLE</source>
        <translation>SPIELBAR</translation>
    </message>
    <message>
        <source>Recalibrating...</source>
        <translation>Wird neu berechnet ...</translation>
    </message>
    <message>
        <source>Reconfiguring game files. Please wait.</source>
        <translation>Spieldateien werden neu eingerichtet. Bitte warten.</translation>
    </message>
    <message>
        <source>SETUP</source>
        <translation>EINRICHTUNG</translation>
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
        <source>Uninstalling...</source>
        <translation>Wird deinstalliert ...</translation>
    </message>
    <message>
        <source>Updating %1 (%2%)</source>
        <translation>%1 wird aktualisiert (%2 %)</translation>
    </message>
</context>
<context>
    <name>Prompt</name>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Nein</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
</context>
<context>
    <name>ReinstallScreen</name>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Installieren</translation>
    </message>
    <message>
        <source>Manual</source>
        <translation>Handbuch</translation>
    </message>
    <message>
        <source>PLAY</source>
        <translation>SPIELEN</translation>
    </message>
    <message>
        <source>Welcome back.</source>
        <translation>Willkommen zurück.</translation>
    </message>
</context>
<context>
    <name>RelaunchDialog</name>
    <message>
        <source>A required update of %1 has been installed. The launcher must restart to continue.</source>
        <translation>Ein erforderliches Update von %1 wurde installiert. Der Launcher muss neu starten, um fortzufahren.</translation>
    </message>
    <message>
        <source>An update of %1 has been installed. Restart the launcher now to use it?</source>
        <translation>Ein Update von %1 wurde installiert. Den Launcher jetzt neu starten, um es zu verwenden?</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Später</translation>
    </message>
    <message>
        <source>Restart</source>
        <translation>Neu starten</translation>
    </message>
    <message>
        <source>Restart Launcher</source>
        <translation>Launcher neu starten</translation>
    </message>
    <message>
        <source>Update Available</source>
        <translation>Update verfügbar</translation>
    </message>
    <message>
        <source>Update Required</source>
        <translation>Update erforderlich</translation>
    </message>
</context>
<context>
    <name>Sizes</name>
    <message>
        <source> Bytes</source>
        <translation> Byte</translation>
    </message>
    <message>
        <source>%1%</source>
        <translation>%1 %</translation>
    </message>
    <message>
        <source>GB</source>
        <translation>GB</translation>
    </message>
    <message>
        <source>KB</source>
        <translation>KB</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>MB</translation>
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
    <message>
        <source>slide03</source>
        <translation>Schmiede dein Schicksal.</translation>
    </message>
</context>
</TS>
