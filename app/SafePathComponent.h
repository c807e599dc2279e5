#pragma once

// One folder or file name component made from text that outside people
// write (viewer names): safe on Windows and Linux, never a separator, a
// relative step or a device.
//   - '/', '\\', the characters Windows forbids (< > : " | ? *) and control
//     characters become '_';
//   - leading and trailing dots and blanks are stripped;
//   - a Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, also with
//     an extension such as "con.txt") gets a '_' in front;
//   - at most 64 UTF-16 units, never splitting a surrogate pair;
//   - the uid in decimal when nothing is left ("", ".", "..", "  ").

#include <QString>

#include <cstdint>

QString SafePathComponent(const QString& name, std::uint64_t uid);
