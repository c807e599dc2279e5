#pragma once

// SHA-256 identities of builds: a build of the main program or the updater is
// known by the lowercase hexadecimal SHA-256 of its executable file.

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

// Lowercase hex SHA-256 of a file's whole contents; relative paths resolve
// against the working directory. Empty when the file is missing or cannot
// be read (a read error is logged). Never throws.
std::string CalculateFileSha256(const QString& path);

// Lowercase hex SHA-256 of bytes already in memory.
std::string Sha256Hex(const QByteArray& bytes);

// Two hashes match when they are equal ignoring letter case. An empty hash
// (a missing or unreadable file) never matches anything.
bool HashesMatch(std::string_view local, std::string_view published);
