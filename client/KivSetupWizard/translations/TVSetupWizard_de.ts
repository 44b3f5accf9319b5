<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>LanguageSelectionPage</name>
    <message>
        <source>Welcome to Kiv Setup Wizard</source>
        <translation>Willkommen beim Kiv-Einrichtungsassistenten</translation>
    </message>
    <message>
        <source>Welcome!</source>
        <translation>Willkommen!</translation>
    </message>
    <message>
        <source>This Setup Wizard will help you:</source>
        <translation>Dieser Einrichtungsassistent hilft Ihnen:</translation>
    </message>
    <message>
        <source>Create a Kiv account</source>
        <translation>ein Kiv-Konto anzulegen</translation>
    </message>
    <message>
        <source>Select the media you want to be accessible through Kiv</source>
        <translation>die Medien auszuwählen, die über Kiv erreichbar sein sollen</translation>
    </message>
    <message>
        <source>Please select your language</source>
        <translation>Bitte wählen Sie Ihre Sprache</translation>
    </message>
    <message>
        <source>Unable to validate your settings</source>
        <translation>Ihre Einstellungen konnten nicht übernommen werden</translation>
    </message>
</context>
<context>
    <name>LanguageWizard</name>
    <message>
        <source>Kiv Account Setup Wizard</source>
        <translation>Kiv-Kontoeinrichtung</translation>
    </message>
    <message>
        <source>Confirmation</source>
        <translation>Bestätigung</translation>
    </message>
    <message>
        <source>Are you sure you want to quit Kiv Setup Wizard?</source>
        <translation>Möchten Sie den Kiv-Einrichtungsassistenten wirklich beenden?</translation>
    </message>
</context>
<context>
    <name>WizardMessageBox</name>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
</context>
<context>
    <name>TVSetupWizard</name>
    <message>
        <source>Kiv TV Setup Wizard</source>
        <translation>Kiv-TV-Einrichtungsassistent</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>Überspringen</translation>
    </message>
    <message>
        <source>Restart configuration</source>
        <translation>Einrichtung neu starten</translation>
    </message>
</context>
<context>
    <name>TVSetupWizardTunerDetectedPage</name>
    <message>
        <source>Configuring your &lt;span style="font-size:13px;"&gt;ANALOG&lt;/span&gt; Tuner</source>
        <translation>&lt;span style="font-size:13px;"&gt;ANALOGEN&lt;/span&gt; Tuner einrichten</translation>
    </message>
    <message>
        <source>Configuring your &lt;span style="font-size:13px;"&gt;DIGITAL&lt;/span&gt; Tuner</source>
        <translation>&lt;span style="font-size:13px;"&gt;DIGITALEN&lt;/span&gt; Tuner einrichten</translation>
    </message>
    <message>
        <source>Kiv detected an &lt;span style="font-size:13px;"&gt;ANALOG&lt;/span&gt; tuner. Click next to configure.</source>
        <translation>Kiv hat einen &lt;span style="font-size:13px;"&gt;ANALOGEN&lt;/span&gt; Tuner gefunden. Klicken Sie auf Weiter, um ihn einzurichten.</translation>
    </message>
    <message>
        <source>Kiv detected a &lt;span style="font-size:13px;"&gt;DIGITAL&lt;/span&gt; tuner. Click next to configure.</source>
        <translation>Kiv hat einen &lt;span style="font-size:13px;"&gt;DIGITALEN&lt;/span&gt; Tuner gefunden. Klicken Sie auf Weiter, um ihn einzurichten.</translation>
    </message>
    <message>
        <source>Tuner Configuration</source>
        <translation>Tuner-Einrichtung</translation>
    </message>
</context>
<context>
    <name>TVSetupWizardHaveSetTopBoxPage</name>
    <message>
        <source>Configuring your &lt;span style="font-size:13px;"&gt;ANALOG&lt;/span&gt; Tuner</source>
        <translation>&lt;span style="font-size:13px;"&gt;ANALOGEN&lt;/span&gt; Tuner einrichten</translation>
    </message>
    <message>
        <source>Do you have a Set Top Box ?</source>
        <translation>Haben Sie eine Set-Top-Box?</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Nein</translation>
    </message>
    <message>
        <source>Set top box configuration</source>
        <translation>Einrichtung der Set-Top-Box</translation>
    </message>
    <message>
        <source>Unable to validate your settings</source>
        <translation>Ihre Einstellungen konnten nicht übernommen werden</translation>
    </message>
</context>
<context>
    <name>TVSetupWizardTunerSourceTypePage</name>
    <message>
        <source>Configuring your &lt;span style="font-size:13px;"&gt;ANALOG&lt;/span&gt; Tuner</source>
        <translation>&lt;span style="font-size:13px;"&gt;ANALOGEN&lt;/span&gt; Tuner einrichten</translation>
    </message>
    <message>
        <source>Is your Tuner plugged to a Cable or an antenna ?</source>
        <translation>Ist Ihr Tuner an einen Kabelanschluss oder an eine Antenne angeschlossen?</translation>
    </message>
    <message>
        <source>Cable</source>
        <translation>Kabel</translation>
    </message>
    <message>
        <source>Antenna</source>
        <translation>Antenne</translation>
    </message>
    <message>
        <source>Source type selection</source>
        <translation>Auswahl der Empfangsart</translation>
    </message>
    <message>
        <source>Unable to validate your settings</source>
        <translation>Ihre Einstellungen konnten nicht übernommen werden</translation>
    </message>
</context>
<context>
    <name>TVSetupWizardProviderSelectionPage</name>
    <message>
        <source>Configuring your &lt;span style="font-size:13px;"&gt;ANALOG&lt;/span&gt; Tuner</source>
        <translation>&lt;span style="font-size:13px;"&gt;ANALOGEN&lt;/span&gt; Tuner einrichten</translation>
    </message>
    <message>
        <source>Configuring your &lt;span style="font-size:13px;"&gt;DIGITAL&lt;/span&gt; Tuner</source>
        <translation>&lt;span style="font-size:13px;"&gt;DIGITALEN&lt;/span&gt; Tuner einrichten</translation>
    </message>
    <message>
        <source>Please enter your ZIP Code:</source>
        <translation>Bitte geben Sie Ihre Postleitzahl ein:</translation>
    </message>
    <message>
        <source>Get List</source>
        <translation>Liste abrufen</translation>
    </message>
    <message>
        <source>Select your TV provider for this tuner:</source>
        <translation>Wählen Sie Ihren TV-Anbieter für diesen Tuner:</translation>
    </message>
    <message>
        <source>TV Provider selection</source>
        <translation>Auswahl des TV-Anbieters</translation>
    </message>
    <message>
        <source>Please enter a zip Code</source>
        <translation>Bitte geben Sie eine Postleitzahl ein</translation>
    </message>
    <message>
        <source>TV Guide unavailable right now. Please try again later from Kiv Control Panel.
 In the meantime, you can continue TV configuration and use Auto Scan functionality from upcoming Channels Listing screen.</source>
        <translation>Die TV-Programmzeitschrift ist zurzeit nicht verfügbar. Bitte versuchen Sie es später in der Kiv-Systemsteuerung erneut.
 Bis dahin können Sie die TV-Einrichtung fortsetzen und im folgenden Senderlisten-Schritt den automatischen Sendersuchlauf verwenden.</translation>
    </message>
    <message>
        <source>No provider was found for this Zip Code. Please verify the entered Zip Code and select a Provider
or continue TV configuration and use Auto Scan functionality from upcoming Channels Listing screen.</source>
        <translation>Für diese Postleitzahl wurde kein Anbieter gefunden. Bitte prüfen Sie die Postleitzahl und wählen Sie einen Anbieter
oder setzen Sie die TV-Einrichtung fort und verwenden Sie im folgenden Senderlisten-Schritt den automatischen Sendersuchlauf.</translation>
    </message>
</context>
<context>
    <name>TVSetupWizardChannelsPlaceholderPage</name>
    <message>
        <source>Configuring your &lt;span style="font-size:13px;"&gt;ANALOG&lt;/span&gt; Tuner</source>
        <translation>&lt;span style="font-size:13px;"&gt;ANALOGEN&lt;/span&gt; Tuner einrichten</translation>
    </message>
    <message>
        <source>Configuring your &lt;span style="font-size:13px;"&gt;DIGITAL&lt;/span&gt; Tuner</source>
        <translation>&lt;span style="font-size:13px;"&gt;DIGITALEN&lt;/span&gt; Tuner einrichten</translation>
    </message>
    <message>
        <source>Set top box feed</source>
        <translation>Signal der Set-Top-Box</translation>
    </message>
    <message>
        <source>Channels listing</source>
        <translation>Senderliste</translation>
    </message>
</context>
<context>
    <name>QWizard</name>
    <message>
        <source>&amp;Next &gt;</source>
        <translation>&amp;Weiter &gt;</translation>
    </message>
    <message>
        <source>&amp;Next</source>
        <translation>&amp;Weiter</translation>
    </message>
    <message>
        <source>&lt; &amp;Back</source>
        <translation>&lt; &amp;Zurück</translation>
    </message>
    <message>
        <source>&amp;Finish</source>
        <translation>&amp;Fertig stellen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>%1 &gt;</source>
        <translation>%1 &gt;</translation>
    </message>
</context>
<context>
    <name>QMessageBox</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>QPlatformTheme</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Ja</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
</TS>
