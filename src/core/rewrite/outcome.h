// What a run did to one document, and the words the window uses for it.
#pragma once

#include <QString>
#include <QStringList>

#include "base/status.h"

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
    PatternLimit, // a regular expression hit the library's match limit on this page
    // Numbers above are kept in journals: new outcomes go last.
    NotRegular,       // a pipe, a device, a folder: never read
    ChangedMeanwhile, // another program changed it between the read and the rename
    Failed,           // its step stopped on an error nobody expected; nothing was written over it
    LinkOutside,      // a symbolic link the run does not follow (outside its roots, or met mid-run)
    SameDocument,     // another hard link of a page this run wrote in place: the same document
    // Put in place, but another program wrote to the old file after the read: its version
    // is kept beside the page (see the reason). The journal records it as Rewritten.
    OtherVersionKept,
};

// A short user-facing reason for a document left unchanged; empty for Rewritten and Pending.
QString documentOutcomeText(DocumentOutcome outcome);
// The reason a document gives: what exactly, when the step said so, else its outcome's text
// with what error (an errno, 0 for none) says beyond it: 无法写入（没有权限）.
QString documentReason(DocumentOutcome outcome, const QString &exactly, int error = 0);
// The reason of a document the journal could not take (JournalFailed): which of its files or
// folders, and why.
QString journalFailureText(const Status &why);

// Adds to a message box's lines heading (its %1 the number of items), the first 30 items in
// natural order (c2 before c10) and how many more there are: a box names some documents, the
// report names them all.
void appendListed(QStringList &lines, const QString &heading, const QStringList &items);

// Sorts paths (or lines that start with one) as people count: c2 before c10.
void sortNaturally(QStringList &items);
