// Qt's own translations for the system's language.
#pragma once

class QLocale;
class QTranslator;

// Installs Qt's own translations for locale, so that its standard dialogs and buttons
// ("Choose", "Cancel", "OK") speak the user's language. Returns the translator installed
// (owned by the application), or nullptr when Qt ships none for that language.
QTranslator *installQtTranslations(const QLocale &locale);
