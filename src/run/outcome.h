// What a run did to one document, and the words the window uses for it.
#pragma once

#include <QString>

// Everything but Rewritten leaves the document byte for byte as it was.
enum class DocumentOutcome {
    Pending,
    Rewritten,
    Unreadable,
    ContainsNul,
    NotEncodable,
    NotWritable,
    TooLarge,
    DiskFull,
    NameTooLong,
    NoThread,
    CharsetRefused, // the charset could not be decided or would not carry the text: see the reason
    JournalFailed,
};

// A short user-facing reason for a document left unchanged; empty for Rewritten and Pending.
QString documentOutcomeText(DocumentOutcome outcome);
