// The results window of a preview and of a run.
#include "resultsdialog.h"

#include "journal/journal.h"
#include "resultsmodel.h"
#include "rewrite/document.h"
#include "rewrite/hash.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QTableView>
#include <QTextBlock>
#include <QTextCodec>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// Caps the per-keyword counts in the totals label; with 15 keywords the first 12 are listed, then
// a closing entry gives the full number 15 and points to the columns.
const int kMaxListedPairs = 12;

// Builds the character format for a piece of a diff line. With span set, the piece is the changed
// part of the line, so it gets the stronger shade and bold, and a strike-through when removed.
// Context text keeps a format without a background, which showDiff relies on to leave those lines
// uncoloured.
QTextCharFormat lineFormat(DiffLine::Kind kind, bool span)
{
    QTextCharFormat format;
    if (kind == DiffLine::Removed) {
        format.setBackground(span ? QColor(0xff, 0xa8, 0xa8) : QColor(0xff, 0xeb, 0xeb));
        if (span)
            format.setFontStrikeOut(true);
    } else if (kind == DiffLine::Added) {
        format.setBackground(span ? QColor(0x8f, 0xe0, 0x8f) : QColor(0xe6, 0xff, 0xe6));
    }
    if (span)
        format.setFontWeight(QFont::Bold);
    return format;
}

// Computes the difference for a preview by running the rewriter's preview on the document and
// comparing the two byte arrays it fills. It uses nothing of the dialog, so selectionMoved can run
// it in a task with copied arguments.
ResultsDialog::DiffResult computeDiff(const QString &path, const PairList &pairs,
                                      const PairFlags &flags, bool toUtf8, bool keepLineEnds)
{
    ResultsDialog::DiffResult result;
    DocumentRewriter rewriter;
    rewriter.setToUtf8(toUtf8);
    rewriter.setKeepLineEnds(keepLineEnds);
    QByteArray before;
    QByteArray after;
    StagedDocument info;
    // Both options have to be set on the rewriter before this call, as the outcome and the "after"
    // bytes are taken from here and not computed again.
    result.outcome = rewriter.preview(path, pairs, &before, &after, &info, flags);
    // The reason is filled in for whatever outcome came back, while the diff stays
    // default-constructed unless the outcome is Rewritten. showDiff therefore tests the outcome
    // before it reads the diff.
    result.reason = documentReason(result.outcome, info.reason, info.error);
    if (result.outcome == DocumentOutcome::Rewritten) {
        // A page is written back in its own charset; a UTF-8 page in the locale's encoding.
        QString written = info.charset;
        // Conversion is tested first: a converted page is decoded as UTF-8 even if it was UTF-8
        // before, and the locale's codec is considered only when nothing was converted.
        if (info.converted)
            written = QStringLiteral("UTF-8");
        else if (written == QLatin1String("UTF-8"))
            written = QString::fromLatin1(QTextCodec::codecForLocale()->name());
        // Each side is decoded with its own charset, since the same bytes read in the wrong one
        // would show changes that are not there.
        result.diff = diffDocument(before, info.charset, after, written);
        if (info.converted) {
            // In the words of the results list, in place of the general charset note.
            const QString general
                = QStringLiteral("编码将由 %1 改为 %2").arg(info.charset, written);
            // removeAll compares whole strings, so this text must stay identical to the note to be
            // replaced. If the wording differs by one character, both notes are shown.
            result.diff.notes.removeAll(general);
            result.diff.notes.prepend(
                QStringLiteral("编码 %1 → UTF-8").arg(info.charset)
                + (info.charsetGuessed ? QStringLiteral("，编码为推测") : QString()));
        }
    }
    return result;
}

// After a run: the old bytes the journal kept against what the document holds now.
// converted: the run wrote it in UTF-8, so its new bytes are read as UTF-8, not as charset.
ResultsDialog::DiffResult journalDiff(const QString &journal, int job, const QString &charset,
                                      bool converted)
{
    ResultsDialog::DiffResult result;
    result.outcome = DocumentOutcome::Rewritten;
    JournalRecord record;
    // Points into record.entries, so record must live as long as entry is used and its list must
    // not change. Iterating through qAsConst keeps the container from detaching and the pointer
    // from dangling.
    const JournalEntry *entry = nullptr;
    if (record.load(journal)) {
        // The loop has no break on purpose of the result: a later entry with the same index
        // overwrites an earlier one, so for entries with indexes 3, 5, 3 and job 3 the third is
        // taken.
        for (const JournalEntry &e : qAsConst(record.entries)) {
            if (e.index == job)
                entry = &e; // the latest, when the run listed the page twice
        }
    }
    QByteArray old;
    // Without an entry the file gets an empty name; the condition below tests entry first, so that
    // name is not opened.
    QFile pack(entry ? record.packPath(entry->pack) : QString());
    if (entry && pack.open(QIODevice::ReadOnly) && pack.seek(entry->offset))
        old = pack.read(entry->oldSize);
    // Covers a missing entry, a pack that could not be opened or positioned (old stays empty), a
    // short read, and bytes that do not match the recorded hash. Past this point entry is not
    // null, which the rest of the function depends on.
    if (!entry || old.size() != entry->oldSize || ContentHash::of(old) != entry->oldHash) {
        result.outcome = DocumentOutcome::Unreadable;
        result.reason = QStringLiteral("撤销记录中没有它替换前的内容");
        return result;
    }
    // The target is kept as bytes in the file system's encoding, so it goes through decodeName and
    // not through a text codec.
    QFile now(QFile::decodeName(entry->target));
    if (!now.open(QIODevice::ReadOnly)) {
        result.outcome = DocumentOutcome::Unreadable;
        result.reason = QStringLiteral("无法读取它现在的内容（%1）").arg(now.errorString());
        return result;
    }
    const QByteArray current = now.readAll();
    QString written = converted ? QStringLiteral("UTF-8") : charset;
    // Has to follow the same rule as computeDiff, or the diff shown after a run would decode the
    // new bytes differently from the preview of the same page.
    if (!converted && written == QLatin1String("UTF-8"))
        written = QString::fromLatin1(QTextCodec::codecForLocale()->name());
    result.diff = diffDocument(old, charset, current, written);
    // The document's present hash is compared with both recorded ones. Equal to the old hash means
    // it is back to its former content; equal to the new hash needs no remark; anything else means
    // it was changed since. The remark is prepended so that it comes before the notes of the diff
    // itself.
    const QByteArray hash = ContentHash::of(current);
    if (hash == entry->oldHash)
        result.diff.notes.prepend(QStringLiteral("此网页文档已撤销，内容与替换前相同"));
    else if (hash != entry->newHash)
        result.diff.notes.prepend(
            QStringLiteral("此网页文档在替换后又被修改，这里比较的是它现在的内容"));
    return result;
}

} // namespace

// Builds the widgets once and wires them; texts, column widths and button visibility that depend
// on the report are left to showReport. The model and the filter are created in the initializer
// list because the table and the connections below need them.
ResultsDialog::ResultsDialog(QWidget *parent)
    : QDialog(parent)
    , model(new ResultsModel(this))
    , filter(new ResultsFilter(this))
{
    setObjectName(QStringLiteral("dialog_results"));
    setModal(false);
    resize(1100, 720);

    totals = new QLabel(this);
    totals->setObjectName(QStringLiteral("label_totals"));
    totals->setWordWrap(true);
    totals->setTextInteractionFlags(Qt::TextSelectableByMouse);
    unmatched = new QLabel(this);
    unmatched->setObjectName(QStringLiteral("label_unmatched"));
    unmatched->setWordWrap(true);
    unmatched->setStyleSheet(QStringLiteral("color: #c01c1c; font-weight: bold;"));

    showing = new QComboBox(this);
    showing->setObjectName(QStringLiteral("comboBox_show"));
    pathFilter = new QLineEdit(this);
    pathFilter->setObjectName(QStringLiteral("lineEdit_filter"));
    pathFilter->setPlaceholderText(QStringLiteral("按路径筛选"));
    pathFilter->setClearButtonEnabled(true);

    filter->setSourceModel(model);
    table = new QTableView(this);
    table->setObjectName(QStringLiteral("tableView_results"));
    // setModel gives the view a new selection model, so it must come before the connection to
    // table->selectionModel() further down. Replacing the model later would leave that connection
    // on the old selection model.
    table->setModel(filter);
    table->setSortingEnabled(true);
    table->sortByColumn(-1, Qt::AscendingOrder); // list order until a header is clicked
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideLeft); // the file name is the end that tells
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // With stretching off, the widths that showReport sets hold for the last column too, and many
    // keyword columns scroll sideways.
    table->horizontalHeader()->setStretchLastSection(false);

    diffNotes = new QLabel(this);
    diffNotes->setObjectName(QStringLiteral("label_diffNotes"));
    diffNotes->setWordWrap(true);
    // The label is read as HTML, which showDiff uses for its coloured notes. Text put into it from
    // elsewhere has to be escaped to appear literally.
    diffNotes->setTextFormat(Qt::RichText);
    diffNotes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    diffText = new QPlainTextEdit(this);
    diffText->setObjectName(QStringLiteral("textEdit_diff"));
    diffText->setReadOnly(true);
    diffText->setLineWrapMode(QPlainTextEdit::NoWrap);
    diffText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    runAll = new QPushButton(QStringLiteral("全部替换"), this);
    runAll->setObjectName(QStringLiteral("pushButton_runAll"));
    runChecked = new QPushButton(this);
    runChecked->setObjectName(QStringLiteral("pushButton_runChecked"));
    undoChecked = new QPushButton(this);
    undoChecked->setObjectName(QStringLiteral("pushButton_undoChecked"));
    exportCsv = new QPushButton(QStringLiteral("导出CSV"), this);
    exportCsv->setObjectName(QStringLiteral("pushButton_exportCsv"));
    exportFailed = new QPushButton(QStringLiteral("导出出错列表"), this);
    exportFailed->setObjectName(QStringLiteral("pushButton_exportFailed"));
    auto *close = new QPushButton(QStringLiteral("关闭"), this);
    close->setObjectName(QStringLiteral("pushButton_close"));

    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(new QLabel(QStringLiteral("显示："), this));
    filterRow->addWidget(showing);
    filterRow->addWidget(pathFilter, 1);

    auto *diffPane = new QWidget(this);
    auto *diffLayout = new QVBoxLayout(diffPane);
    diffLayout->setContentsMargins(0, 0, 0, 0);
    diffLayout->addWidget(diffNotes);
    diffLayout->addWidget(diffText, 1);
    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("splitter_results"));
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(table);
    splitter->addWidget(diffPane);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(runAll);
    buttons->addWidget(runChecked);
    buttons->addWidget(undoChecked);
    buttons->addStretch(1);
    buttons->addWidget(exportCsv);
    buttons->addWidget(exportFailed);
    buttons->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(totals);
    layout->addWidget(unmatched);
    layout->addLayout(filterRow);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);

    // The combo box index is cast straight to ResultsFilter::Show, so the order of the items added
    // in showReport must match the values of that enum.
    connect(showing, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { filter->setShow(ResultsFilter::Show(index)); });
    // The text is matched literally, so characters such as "." or "*" in a path have no special
    // meaning.
    connect(pathFilter, &QLineEdit::textChanged, filter, &ResultsFilter::setFilterFixedString);
    connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { selectionMoved(current); });
    // The model emits this after a check mark changes and after a new report is set; the buttons
    // carry the count in their text and depend on it for being enabled.
    connect(model, &ResultsModel::checkedChanged, this, [this] { updateButtons(); });
    // Hands over the report's whole job list, whatever is checked or filtered out of view.
    connect(runAll, &QPushButton::clicked, this, [this] {
        QVector<RunJob> jobs = model->report()->jobs;
        // The report is shared and const, so the keys are cleared on a copy of its jobs.
        // checkedJobs does the same, which lets both run buttons emit jobs in the same state.
        for (RunJob &job : jobs)
            job.key.clear();
        emit runRequested(jobs);
    });
    connect(runChecked, &QPushButton::clicked, this,
            [this] { emit runRequested(model->checkedJobs()); });
    // The checked row numbers serve as job numbers: row 4 is job 4 of the report, the same number
    // journalDiff looks for in the index of a journal entry.
    connect(undoChecked, &QPushButton::clicked, this,
            [this] { emit undoRequested(model->report()->journal, model->checkedRows()); });
    connect(exportCsv, &QPushButton::clicked, this, [this] {
        saveAs(QStringLiteral("导出CSV"), QStringLiteral("替换结果.csv"),
               QStringLiteral("CSV 文件 (*.csv)"), true);
    });
    connect(exportFailed, &QPushButton::clicked, this, [this] {
        saveAs(QStringLiteral("导出出错列表"), QStringLiteral("出错列表.txt"),
               QStringLiteral("文本文件 (*.txt)"), false);
    });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

// Switches the window to another report. The model must have the report before the totals, the
// buttons and the column widths are worked out, as they read it back from the model; selecting the
// first row comes last.
void ResultsDialog::showReport(QSharedPointer<const RunReport> report)
{
    // Invalidates a diff still being computed for the previous report. selectionMoved also does
    // this, but it may not run when the new report leaves no row to select.
    ++diffGeneration;
    const bool dryRun = report->dryRun;
    setWindowTitle(dryRun ? QStringLiteral("预览：替换将做的修改") : QStringLiteral("替换报告"));
    // Clearing and refilling the box would emit currentIndexChanged, with -1 for the empty box
    // among the values, and that would reach the filter as a Show. Signals are held back and the
    // filter is set directly once the items are in.
    showing->blockSignals(true);
    showing->clear();
    showing->addItems({QStringLiteral("全部"),
                       dryRun ? QStringLiteral("仅会修改的") : QStringLiteral("仅已修改的"),
                       QStringLiteral("仅无匹配的"), QStringLiteral("仅出错的")});
    showing->setCurrentIndex(0);
    showing->blockSignals(false);
    filter->setShow(ResultsFilter::All);
    pathFilter->clear();
    model->setReport(report);
    table->sortByColumn(-1, Qt::AscendingOrder);
    // Column -1 puts the proxy back into source order, which is the order of the jobs. It is
    // called on the filter as well as through the table because the header does nothing when its
    // indicator is already at -1.
    filter->sort(-1);

    // Sized from the first rows only: measuring ten thousand would stall the window.
    const int pathWidth = qMin(520, table->fontMetrics().horizontalAdvance(
                                        report->jobs.value(0).path + QStringLiteral("MMMM")));
    // Measured on the first job's full path, with the common folder that the column leaves out,
    // and capped at 520 pixels. value(0) gives a default job for an empty list, so no check is
    // needed.
    table->setColumnWidth(ResultsModel::PathColumn, pathWidth);
    table->setColumnWidth(ResultsModel::CharsetColumn, 70);
    table->setColumnWidth(ResultsModel::StateColumn, 70);
    table->setColumnWidth(ResultsModel::NoteColumn, 160);
    table->setColumnWidth(ResultsModel::TotalColumn, 70);
    // columnCount depends on the keywords of the report just set. The header's own hint is clamped
    // to 80 to 200 pixels: a hint of 45 becomes 80 and one of 260 becomes 200.
    for (int c = ResultsModel::FirstPairColumn; c < model->columnCount(); ++c)
        table->setColumnWidth(c, qBound(80, table->horizontalHeader()->sectionSizeHint(c), 200));

    runAll->setVisible(dryRun);
    runChecked->setVisible(dryRun);
    // Undo needs the journal of a real run; a run without one has nothing to go back to, so the
    // button is hidden and not merely disabled.
    undoChecked->setVisible(!dryRun && !report->journal.isEmpty());
    updateTotals();
    updateButtons();
    diffNotes->setText(QStringLiteral("选中一个网页文档，这里显示它的修改。"));
    diffText->clear();
    // Selecting a row makes it current and so calls selectionMoved, which replaces the hint set
    // above and starts its diff. Done any earlier, that text would be overwritten by the hint.
    if (filter->rowCount() > 0)
        table->selectRow(0);
}

QSharedPointer<const RunReport> ResultsDialog::report() const
{
    return model->report();
}

// Only stores the state and refreshes the buttons; browsing, filtering and exporting stay possible
// while a run is under way.
void ResultsDialog::setRunning(bool on)
{
    running = on;
    updateButtons();
}

// Derives the enabled state of the buttons from the report, the number of check marks and the
// running flag. It must be called after a change to one of them; it keeps nothing itself, so an
// extra call does no harm.
void ResultsDialog::updateButtons()
{
    const QSharedPointer<const RunReport> report = model->report();
    // False both for a real run and for no report at all, which is why the undo condition below
    // tests report separately.
    const bool dryRun = report && report->dryRun;
    runAll->setEnabled(dryRun && !running && !report->jobs.isEmpty());
    runChecked->setText(QStringLiteral("替换勾选的文档（%1 个）").arg(model->checkedCount()));
    runChecked->setEnabled(dryRun && !running && model->checkedCount() > 0);
    undoChecked->setText(QStringLiteral("撤销勾选的文档（%1 个）").arg(model->checkedCount()));
    undoChecked->setEnabled(report && !dryRun && !report->journal.isEmpty() && !running
                            && model->checkedCount() > 0);
    exportFailed->setEnabled(report && model->totals().failed > 0);
}

// Writes the summary above the table. The report is dereferenced without a test, so it may be
// called only after the model has been given one, as showReport does.
void ResultsDialog::updateTotals()
{
    const QSharedPointer<const RunReport> report = model->report();
    const ReportTotals &sums = model->totals();
    QString text = totalsText(sums, report->dryRun);
    QStringList pairs;
    for (int i = 0; i < report->keywords.size() && i < kMaxListedPairs; ++i) {
        // A negative count stands for a number that is not known and is shown as "?", not as 0,
        // which would claim that the keyword was searched for and not found.
        const qint64 count = sums.perPair.value(i);
        pairs << QStringLiteral("「%1」%2 次")
                     .arg(report->keywords.at(i),
                          count < 0 ? QStringLiteral("?") : QString::number(count));
    }
    if (report->keywords.size() > kMaxListedPairs)
        pairs << QStringLiteral("……（共 %1 个关键字，见各列）").arg(report->keywords.size());
    if (!pairs.isEmpty())
        text += QStringLiteral("\n各关键字匹配：") + pairs.join(QStringLiteral("，"));
    totals->setText(text);

    QStringList none;
    for (int pair : unmatchedPairs(*report, sums))
        none << QStringLiteral("「%1」").arg(report->keywords.at(pair));
    unmatched->setText(none.isEmpty() ? QString()
                                      : QStringLiteral("在所有文档中都没有匹配的关键字：")
                                            + none.join(QStringLiteral("、")));
    // Hidden when empty so that the layout gives its room to the table.
    unmatched->setVisible(!none.isEmpty());
}

void ResultsDialog::selectionMoved(const QModelIndex &current)
{
    // Comes before the early returns, so that moving to a failed or unprocessed row also discards
    // a diff still under way for the row before.
    ++diffGeneration;
    diffText->clear();
    const QSharedPointer<const RunReport> report = model->report();
    if (!current.isValid() || !report) {
        diffNotes->clear();
        return;
    }
    // The view's rows are those of the sorted and filtered proxy. The source row is the index into
    // both jobs and results, which run in parallel: the third visible row may be source row 57.
    const int row = filter->mapToSource(current).row();
    const RunJob &job = report->jobs.at(row);
    const BatchRun::Result &result = report->results.at(row);
    const ReportState state = reportState(result);
    if (state == ReportState::Failed) {
        diffNotes->setText(QStringLiteral("出错：%1。此网页文档%2。")
                               .arg(result.reason, report->dryRun ? QStringLiteral("不会被修改")
                                                                  : QStringLiteral("未被修改")));
        return;
    }
    if (state == ReportState::NotReached) {
        diffNotes->setText(QStringLiteral("预览已停止，此网页文档未处理。"));
        return;
    }
    if (!report->dryRun && (report->journal.isEmpty() || state != ReportState::Changes)) {
        // Without a journal the old content is gone once written.
        diffNotes->setText(
            state != ReportState::Changes
                ? QStringLiteral("%1：此网页文档未被修改。").arg(reportStateText(state, false))
                : QStringLiteral("%1：共 %2 处替换。未保留替换前的内容，无法显示差异。")
                      .arg(reportStateText(state, false))
                      .arg(totalMatches(result)));
        return;
    }
    // Both read files (the journal, the page) and diff on the pool; a newer selection's
    // generation drops this one's result.
    auto diffed = std::make_shared<DiffResult>();
    std::function<void()> work;
    if (!report->dryRun) {
        diffNotes->setText(QStringLiteral("正在读取……"));
        // The lambdas take copies of the strings, lists and flags, as the task may still run after
        // another report has replaced this one and the references job and result are gone.
        work = [diffed, journal = report->journal, row, charset = result.charset,
                converted = result.converted] {
            holdDiskForTests();
            *diffed = journalDiff(journal, row, charset, converted);
        };
    } else {
        diffNotes->setText(QStringLiteral("正在比较……"));
        work = [diffed, path = job.path, pairs = job.pairs, flags = job.flags, toUtf8 = job.toUtf8,
                keep = job.keepLineEnds] {
            *diffed = computeDiff(path, pairs, flags, toUtf8, keep);
        };
    }
    // The generation is copied when the task starts and compared when it ends. If row A starts as
    // 5 and row B then raises the counter to 6, A's late result finds 5 != 6 and is dropped, in
    // whatever order the two finish.
    Tasks::start(this, Tasks::Kind::Read, std::move(work),
                 [this, diffed, generation = diffGeneration](const QString &failure) {
                     if (generation != diffGeneration)
                         return;
                     // An empty failure means the work ran through; the outcome of the diff itself
                     // is judged separately in showDiff.
                     if (failure.isEmpty())
                         showDiff(*diffed);
                     else
                         diffNotes->setText(failure);
                 });
}

// Renders a finished diff: a summary joined into one line above, and the hunks as coloured blocks
// in the text pane. Results other than Rewritten show just their reason, with the pane left empty.
void ResultsDialog::showDiff(const DiffResult &result)
{
    diffText->clear();
    if (result.outcome != DocumentOutcome::Rewritten) {
        diffNotes->setText(QStringLiteral("出错：%1。").arg(result.reason));
        return;
    }
    const DocumentDiff &diff = result.diff;
    QStringList notes;
    if (diff.identical)
        notes << QStringLiteral("替换后内容与原来完全相同，不会改变任何字节。");
    else
        notes << QStringLiteral("删除 %1 行，新增 %2 行。")
                     .arg(diff.removedLines)
                     .arg(diff.addedLines);
    // Changes that no line shows must not be missed.
    for (const QString &note : diff.notes)
        notes << QStringLiteral("<b style=\"color:#b35900\">%1</b>").arg(note.toHtmlEscaped());
    if (diff.hiddenHunks > 0)
        notes << QStringLiteral("另有 %1 处修改未显示。").arg(diff.hiddenHunks);
    diffNotes->setText(notes.join(QStringLiteral("；")));

    QTextDocument *document = diffText->document();
    QTextCursor cursor(document);
    // Groups the insertions into one edit, so the document is laid out once at endEditBlock and
    // not after every piece. The two calls must stay paired.
    cursor.beginEditBlock();
    // An empty document already has one block. The first hunk's header uses it; starting a new
    // block there too would leave a blank line at the top.
    bool first = true;
    for (const QVector<DiffLine> &hunk : diff.hunks) {
        QTextBlockFormat header;
        header.setBackground(QColor(0xe8, 0xee, 0xf7));
        QTextCharFormat headerText;
        headerText.setForeground(QColor(0x33, 0x4d, 0x80));
        if (!first)
            cursor.insertBlock();
        first = false;
        // A block made by insertBlock() without arguments inherits the format of the line before,
        // perhaps a red or green one, so the header's format is set explicitly.
        cursor.setBlockFormat(header);
        // The heading takes the number of the hunk's first line, which requires that a hunk is not
        // empty.
        cursor.insertText(QStringLiteral("@@ 第 %1 行 @@").arg(hunk.first().number), headerText);
        for (const DiffLine &line : hunk) {
            QTextBlockFormat block;
            // The background goes on the block so that the colour fills the whole width and not
            // just the text. Context lines pass a fresh format, which also stops the header's
            // colour from carrying over.
            if (line.kind != DiffLine::Context)
                block.setBackground(lineFormat(line.kind, false).background());
            cursor.insertBlock(block);
            const QChar sign = line.kind == DiffLine::Removed ? QLatin1Char('-')
                               : line.kind == DiffLine::Added ? QLatin1Char('+')
                                                              : QLatin1Char(' ');
            cursor.insertText(QStringLiteral("%1%2 ").arg(sign).arg(line.number, 6),
                              lineFormat(line.kind, false));
            // Marks how much of the line has been written. For "abcdef" with a span at 2 of length
            // 3, "ab" goes in plain, "cde" emphasised, at becomes 5, and "f" follows after the
            // loop. The spans must be in ascending order and must not overlap, as a negative
            // length makes mid return the rest of the line.
            int at = 0;
            for (const DiffSpan &span : line.spans) {
                cursor.insertText(line.text.mid(at, span.start - at), lineFormat(line.kind, false));
                cursor.insertText(line.text.mid(span.start, span.length),
                                  lineFormat(line.kind, true));
                at = span.start + span.length;
            }
            cursor.insertText(line.text.mid(at), lineFormat(line.kind, false));
        }
    }
    cursor.endEditBlock();
    // Shows the first hunk after the text is in place.
    diffText->moveCursor(QTextCursor::Start);
}

// Covers the exports kept in savers; the reading tasks started by selectionMoved are not in that
// list and are not waited for here.
ResultsDialog::~ResultsDialog()
{
    // A half-written export is a lost one: each is finished.
    for (const Task &saver : qAsConst(savers))
        Tasks::wait(saver);
}

// Asks for a file name and writes the report there in a task, as CSV or as the list of failed
// paths. The parameter filter is the file dialog's pattern and hides the member of the same name.
void ResultsDialog::saveAs(const QString &title, const QString &name, const QString &filter,
                           bool csv)
{
    const QString path = QFileDialog::getSaveFileName(this, title, name, filter);
    if (path.isEmpty())
        return;
    // Ten thousand rows are written on a thread; the report is shared, never changed.
    struct Saved
    {
        // Starts as false, so work that ends early with a failure still leads to the warning.
        bool written = false;
        QString error;
    };
    // Shared by the work, which fills it in, and the closing callback, which reads it; it lives
    // until both are gone.
    auto saved = std::make_shared<Saved>();
    // Holding its own pointer keeps the report alive for the task even if showReport sets another
    // one in the meantime.
    const QSharedPointer<const RunReport> report = model->report();
    // Drops finished exports first, so the list does not grow with each save and holds those the
    // destructor may have to wait for.
    savers.erase(std::remove_if(savers.begin(), savers.end(),
                                [](const Task &saver) { return !Tasks::running(saver); }),
                 savers.end());
    savers << Tasks::start(
        this, Tasks::Kind::Write,
        [saved, report, path, csv] {
            holdDiskForTests();
            // QSaveFile writes to a temporary file and replaces the target at commit. The && chain
            // stops at the first step that fails, so a report that was not fully written is not
            // committed and an existing file keeps its content.
            QSaveFile file(path);
            saved->written
                = file.open(QIODevice::WriteOnly)
                  && (csv ? writeReportCsv(*report, &file) : writeFailedPaths(*report, &file))
                  && file.commit();
            // Copied here because file ends with this lambda, while the message is shown later by
            // the callback.
            saved->error = file.errorString();
        },
        [this, saved, path](const QString &failure) {
            // Success is silent. On failure the task's own message goes first, and the file's
            // error is used when the task itself reported none.
            if (!saved->written)
                QMessageBox::warning(this, QStringLiteral("警告"),
                                     QStringLiteral("无法保存到“%1”：%2")
                                         .arg(path, failure.isEmpty() ? saved->error : failure),
                                     QMessageBox::Ok, QMessageBox::NoButton);
        });
}
