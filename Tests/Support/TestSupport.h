#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Small file helpers for tests; they fail the current test on an I/O error.
QByteArray readWholeFile(const QString& path);
void writeWholeFile(const QString& path, const QByteArray& bytes);

// How many threads of this process carry this (operating-system) name; -1 where unknown.
int threadsNamed(const QByteArray& name);

// The log file's messages so far (after every line written before the call), without their
// timestamps; and a fresh start with no log folder at all.
QStringList logMessages();
void removeLogFolder();
// Prints the whole log, stamps included (a slow step shows where the time went).
void printLog();
// The memory this process uses, in bytes: its resident memory (Linux; -1 elsewhere). Under
// AddressSanitizer, the sanitizer's count of live heap blocks instead: there the resident
// memory also holds freed blocks kept back to catch late use (up to 256 MB) and shadow
// memory.
qint64 memoryInUse();
