// One document's rewrite in two steps: staging writes the new content beside the document,
// committing puts a whole batch of staged documents in place durably.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/fileio.h"
#include "pairs/job.h"
#include "rewrite/outcome.h"
#include "rewrite/paircounts.h"

struct stat;

// A document as it was when read, to tell just before the rename whether another program has
// changed, replaced or removed it since.
struct DocumentStamp
{
    enum State {
        Unchecked, // nothing known: renamed without a look
        Present,   // the file below, unchanged
        Absent,    // nothing there (undo bringing back a deleted document)
    };
    State state = Unchecked;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    static DocumentStamp of(const struct stat &info);
    bool operator==(const DocumentStamp &other) const;
};

// A file's extended attributes, name and value, in the order the system lists them.
using ExtendedAttributes = std::vector<std::pair<QByteArray, QByteArray>>;

// A folder held open while its documents are staged and put in place: their names are
// looked up in it, so a folder swapped for a link meanwhile cannot lead a write elsewhere.
using HeldFolder = std::shared_ptr<const FileDescriptor>;

// A temporary file's path: the file is removed when its owner goes, unless it was put in
// place (kept) by then. Held in its folder, it is removed there, not through its path.
class TemporaryPath
{
public:
    TemporaryPath() = default;
    TemporaryPath(TemporaryPath &&other) noexcept
        : path(std::move(other.path))
        , folder(std::move(other.folder))
        , owned(other.owned)
    {
        other.path.clear();
        other.owned = false;
    }
    TemporaryPath &operator=(TemporaryPath &&other) noexcept
    {
        if (this != &other) {
            remove();
            path = std::move(other.path);
            folder = std::move(other.folder);
            owned = other.owned;
            other.path.clear();
            other.owned = false;
        }
        return *this;
    }
    // Takes the file at path as its own.
    TemporaryPath &operator=(const QByteArray &taken)
    {
        take(taken, nullptr);
        return *this;
    }
    // Takes the file at path, which lies in folder (if held), as its own.
    void take(const QByteArray &taken, HeldFolder in)
    {
        remove();
        path = taken;
        folder = std::move(in);
        owned = !path.isEmpty();
    }
    ~TemporaryPath() { remove(); }

    operator const QByteArray &() const { return path; }
    const char *constData() const { return path.constData(); }
    int size() const { return path.size(); }
    bool isEmpty() const { return path.isEmpty(); }
    // Its name within its folder.
    QByteArray name() const { return path.mid(path.lastIndexOf('/') + 1); }
    // The file was renamed into place: its name is no longer ours to remove.
    void keep() { owned = false; }
    // Removes the file now, if it is still ours.
    void remove();

private:
    QByteArray path;
    HeldFolder folder;
    bool owned = false;
};

// A staged document owns its descriptors and its temporary file: moved, never copied.
struct StagedDocument
{
    StagedDocument() = default;
    StagedDocument(StagedDocument &&) = default;
    StagedDocument &operator=(StagedDocument &&) = default;

    QByteArray target; // the document itself, through any symbolic link, as the system spells it
    // The folder it was read in and its name there; without one (undo), names go by path.
    HeldFolder folder;
    QByteArray name;
    TemporaryPath temp; // its new content, beside it; empty once put in place
    FileDescriptor tempFd;
    FileDescriptor
        oldFd; // held until the renames are durable: the old blocks stay in use till then
    quint64 device = 0;
    bool hardLinked = false;
    // Written over its old file instead of renamed, so other hard links see it too; not
    // atomic (see DocumentRewriter::setKeepLinks).
    bool inPlace = false;
    DocumentStamp stamp;           // the document as read: checked again just before the rename
    bool committed = false;        // already in place (where the system offers no batches)
    bool fileSystemSynced = false; // its content durable through a sync of its whole file system
    DocumentOutcome outcome = DocumentOutcome::Pending;

    // What the rewrite found and made, for reports and the journal.
    PairCounts counts;  // matches of the pairs that matched
    QByteArray oldHash; // ContentHash of the bytes as read
    QByteArray newHash; // and of the bytes written (or, in a dry run, that would be)
    qint64 oldSize = 0;
    qint64 newSize = 0;
    QString charset;
    bool charsetGuessed = false;   // charset only guessed from the text (no mark, no declaration)
    bool converted = false;        // written in UTF-8 instead of charset
    bool lineEndsToLf = false;     // its CR LF line ends became LF
    bool bomDropped = false;       // its UTF-8 byte-order mark went
    bool bomKept = false;          // its mark stayed though line ends changed: its only signal
    bool declarationAdded = false; // converted, it got the declaration it lacked
    QString declaredAs; // the charset its declaration names, when its bytes are UTF-8 instead
    bool declarationCorrected = false; // and the run made that declaration UTF-8
    QString reason; // with CharsetRefused, some NotEncodable and JournalFailed: what exactly
    // With NotWritable, DiskFull, NameTooLong and Unreadable: the errno behind it, 0 when none
    // was known (see documentReason).
    int error = 0;
};

// The per-thread part of a run: reads, checks and transforms one document at a time, with
// buffers kept from one document to the next.
class DocumentRewriter
{
public:
    DocumentRewriter();
    ~DocumentRewriter();
    DocumentRewriter(const DocumentRewriter &) = delete;
    DocumentRewriter &operator=(const DocumentRewriter &) = delete;

    // The path a document is rewritten under (symbolic links resolved); empty when it does
    // not exist. Two listings with the same key are one document.
    static QString documentKey(const QString &path);

    // Reads the document listed as path, found at key, applies the pairs and writes the result to a
    // temporary file beside it, not yet durable. Only with Rewritten is *staged filled, and it must
    // then go through commitBatch() or discardStaged(); otherwise its reason and error say why,
    // where the step knows. An empty key means it was not found.
    // tempName, if given, names the temporary file, so a journal knows it in advance; flags,
    // if given, say how each pair matches (see PairFlags).
    DocumentOutcome stage(const QString &path, const QString &key, const PairList &pairs,
                          StagedDocument *staged, const QByteArray &tempName = QByteArray(),
                          const PairFlags &flags = PairFlags());

    // In a dry run stage() writes nothing and leaves nothing to commit: the document's
    // outcome, counts and new hash are what a real run would give.
    void setDryRun(bool dryRun);

    // Writes every page in UTF-8, its declaration saying so (see RunJob::toUtf8).
    void setToUtf8(bool toUtf8);

    // Leaves line ends and a byte-order mark as they were (see RunJob::keepLineEnds).
    void setKeepLineEnds(bool keep);

    // A page with other hard links is written over in place, so every link sees the new
    // content; such a page is no longer replaced atomically (a crash can leave it half
    // written; the journal still holds its old bytes).
    void setKeepLinks(bool keep);

    // Asked while a long pair list is prepared, which stage() does before it opens the
    // document; once it says true, stage() throws Replace::Cancelled having touched nothing.
    void setStopCheck(const std::function<bool()> &stop);

    // Pages larger than from bytes go through in pieces of piece bytes where the pairs and
    // options allow, with the result of the whole page at once. Tests make both small; the
    // environment's QINGLAN_STREAM_FROM and QINGLAN_STREAM_PIECE set them for a process.
    void setStreaming(qint64 from, qsizetype piece);
    // Whether the last stage() went through in pieces.
    bool lastStreamed() const;

    // What stage() would make of one document, written nowhere: its bytes as read and the
    // bytes a run would put in their place. Goes through stage() itself, so a preview cannot
    // differ from the run.
    DocumentOutcome preview(const QString &path, const PairList &pairs, QByteArray *oldBytes,
                            QByteArray *newBytes, StagedDocument *info,
                            const PairFlags &flags = PairFlags());

private:
    struct Private;
    Private *d;
};

// The temporary files that a run writes beside documents start with this.
extern const char kTempPrefix[];

// The outcome a failed write, create or rename with this errno gives.
DocumentOutcome writeFailure(int error);
// Opens the folder at an absolute path with no symbolic link on the way (openat2 where the
// kernel has it, else one component at a time with O_NOFOLLOW): -1 with errno otherwise.
int openFolderWithoutLinks(const QByteArray &path);
// Creates a temporary file in the folder open as folder (whose path is folderPath): named
// name when that is free, else a fresh kTempPrefix name, never through a link. Returns its
// descriptor (or -1 with errno) and its path in *path.
int openTempIn(int folder, const QByteArray &folderPath, const QByteArray &name, QByteArray *path);
// Creates a temporary file beside target: named name when that is free, else a fresh
// kTempPrefix name. Returns its descriptor (or -1 with errno) and its path in *path.
int openTempBeside(const QByteArray &target, const QByteArray &name, QByteArray *path);
// Reads a file's extended attributes (ACLs among them); false when they cannot be listed.
// A file system without them gives none.
bool readAttributes(int fd, ExtendedAttributes *attributes);
// Gives the file owner and group (where this process may), the attributes (all of them, and
// with exact no others), then the mode, in the order that keeps set-id bits and ACL mask
// right. Null attributes: the file's own are left as they are. False when the mode could not
// be set (errno says why); owner and attributes go as far as this process may.
bool applyAttributes(int fd, uint uid, uint gid, uint mode, const ExtendedAttributes *attributes,
                     bool exact);

// Makes the new content of every staged document durable, renames each over its document
// while the old one is still held open, makes the renames durable, and lets the old ones go.
// Sets each document's outcome; one that could not be put in place keeps its old content.
// beforeRename, if given, sees the batch once its new content is durable; a document it
// discards and gives an outcome is not renamed. Nor is one that no longer matches its stamp
// just before its rename (ChangedMeanwhile): what another program wrote stays. One whose old
// file another program wrote to after the rename keeps that version beside it
// (OtherVersionKept). afterRename, if given, is called once a device's renames are durable,
// before the old files are looked at and let go.
void commitBatch(std::vector<StagedDocument> &batch,
                 const std::function<void(std::vector<StagedDocument> &)> &beforeRename = {},
                 const std::function<void()> &afterRename = {});

// Drops a staged document's new content; the document stays as it was.
void discardStaged(StagedDocument &staged);

// Raises the process's limit of open files to what the system allows, since every staged
// document holds its old file and its folder open until its batch is in place; returns how many
// staged documents the process may hold at once.
int stagedDocumentLimit();
