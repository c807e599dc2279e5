#pragma once

// The trust of the programs' Qt network access (the main window's access
// managers, the launcher, the updater): the system's certificate store plus
// the certificate authority of "extraCaFile", as every other TLS client of
// the program trusts. Qt stops loading the system store by itself once a
// configuration is given authorities of its own, so the extra one is always
// added to the system's, never in their place.

#include <QSslConfiguration>

class TrustedSslConfiguration {
public:
    // Qt's default TLS settings with that trust. The extra file is read once
    // per file name (any thread); a file without a certificate is logged and
    // leaves the system store alone.
    static QSslConfiguration Get();
    // Makes Get() the default of every later Qt TLS connection of the
    // process, for programs whose requests carry no settings of their own.
    static void InstallAsDefault();
};
