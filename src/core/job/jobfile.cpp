// A job file as JSON: what the window's 保存任务 writes and 打开任务 and --job read.
#include "job/jobfile.h"

#include "base/errors.h"
#include "collect/filter.h"
#include "text/html.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cerrno>

namespace JobFile {

namespace {

// Names the file as ours, so a stray JSON file is refused with a clear word.
const QString kFormat = QStringLiteral("qinglan-html-replace job");

QJsonArray strings(const QStringList &list)
{
    QJsonArray array;
    for (const QString &text : list)
        array.append(text);
    return array;
}

// The reading side keeps the first fault it meets, named by its field.
struct Reader
{
    // The base for relative paths in the job; read passes the folder of the job file.
    QString folder;
    QString error;

    // Returns false so that a check can record its fault and give up in one statement. Later
    // faults are dropped, so parse may go on after a bad field without losing the first message.
    bool fail(const QString &text)
    {
        if (error.isEmpty())
            error = text;
        return false;
    }
    bool badField(const QString &field)
    {
        return fail(QStringLiteral("“%1”的内容不对。").arg(field));
    }

    // An absolute text ignores folder. With folder "/jobs", "../site/a.html" becomes
    // "/site/a.html"; the cleaning matters because reachedByFolders compares paths as plain text.
    QString path(const QString &text) const
    {
        return QDir::cleanPath(QDir(folder).absoluteFilePath(text));
    }

    // Leaves *out alone on a fault. An absent value is a fault here too, so callers test for
    // optional fields first.
    bool text(const QJsonValue &value, const QString &field, QString *out)
    {
        if (!value.isString())
            return badField(field);
        *out = value.toString();
        return true;
    }

    // An absent list is accepted and adds nothing, but a JSON null is refused, since null is not
    // undefined. Items before a bad one are already in *out when this returns false.
    bool texts(const QJsonValue &value, const QString &field, QStringList *out)
    {
        if (value.isUndefined())
            return true;
        if (!value.isArray())
            return badField(field);
        for (const QJsonValue &item : value.toArray()) {
            QString one;
            if (!text(item, field, &one))
                return false;
            out->append(one);
        }
        return true;
    }

    // An absent key keeps what *out held, so the caller's initial value is the default.
    bool flag(const QJsonObject &object, const QString &key, const QString &field, bool *out)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined())
            return true;
        if (!value.isBool())
            return badField(field);
        *out = value.toBool();
        return true;
    }
};

} // namespace

// Writes the layout that parse reads, so a field changed here must change there too. Of pairs and
// matrix only the one that belongs to the mode is written; the other is lost on saving.
QByteArray format(const Job &job)
{
    QJsonObject root;
    root.insert(QStringLiteral("format"), kFormat);
    root.insert(QStringLiteral("version"), kVersion);
    root.insert(QStringLiteral("mode"), job.mode);
    QJsonArray folders;
    for (const Folder &folder : job.folders) {
        folders.append(QJsonObject{{QStringLiteral("path"), folder.path},
                                   {QStringLiteral("filter"), folder.filter},
                                   {QStringLiteral("subFolders"), folder.subFolders}});
    }
    root.insert(QStringLiteral("folders"), folders);
    root.insert(QStringLiteral("files"), strings(job.files));
    if (job.mode == 1) {
        QJsonArray pairs;
        for (int i = 0; i < job.pairs.size(); ++i) {
            QJsonObject pair{{QStringLiteral("keyword"), job.pairs.at(i).first},
                             {QStringLiteral("replacement"), job.pairs.at(i).second}};
            // value(i) gives 0 when own is shorter than pairs. An empty flags text leaves the
            // field out, and parse then reads it back as 0.
            const QString own = PairFile::flagsText(job.own.value(i));
            if (!own.isEmpty())
                pair.insert(QStringLiteral("options"), own);
            pairs.append(pair);
        }
        root.insert(QStringLiteral("pairs"), pairs);
    } else {
        QJsonArray rows;
        for (const QStringList &row : job.matrix.rows)
            rows.append(strings(row));
        root.insert(QStringLiteral("matrix"),
                    QJsonObject{{QStringLiteral("documents"), strings(job.matrix.documents)},
                                {QStringLiteral("rows"), rows}});
    }
    // The matching bits are spread over named fields, with IgnoreCase turned round: IgnoreCase and
    // Text together give caseSensitive false and scope "text". Text wins if Attribute is set as
    // well.
    QJsonObject options{{QStringLiteral("regex"), bool(job.matching & PairFlag::Regex)},
                        {QStringLiteral("caseSensitive"), !(job.matching & PairFlag::IgnoreCase)},
                        {QStringLiteral("wholeWord"), bool(job.matching & PairFlag::WholeWord)},
                        {QStringLiteral("scope"), job.matching & PairFlag::Text        ? "text"
                                                  : job.matching & PairFlag::Attribute ? "attr"
                                                                                       : "all"},
                        {QStringLiteral("attributes"), QString::fromUtf8(job.attributes)},
                        {QStringLiteral("entities"), bool(job.matching & PairFlag::Entities)},
                        {QStringLiteral("toUtf8"), job.toUtf8},
                        {QStringLiteral("keepLineEnds"), job.keepLineEnds}};
    // Only where set: a job the window saves stays as it was.
    if (job.followLinks)
        options.insert(QStringLiteral("followLinks"), true);
    if (job.keepLinks)
        options.insert(QStringLiteral("keepLinks"), true);
    root.insert(QStringLiteral("options"), options);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Fills *out only when the whole job is good, so a caller keeps its old job on failure. Faults in
// the format, version or mode return at once, because the rest cannot be understood without them;
// later ones are gathered in the reader and checked once at the end.
bool parse(const QByteArray &bytes, const QString &folder, Job *out, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (document.isNull()) {
        const int line = bytes.left(parseError.offset).count('\n') + 1;
        *error = QStringLiteral("不是有效的任务文件：第%1行附近格式有误（应为 JSON）。").arg(line);
        return false;
    }
    // For a document that is an array this gives an empty object, so it can be taken before the
    // isObject test.
    const QJsonObject root = document.object();
    if (!document.isObject() || root.value(QStringLiteral("format")).toString() != kFormat) {
        *error = QStringLiteral("不是本程序的任务文件（缺少 \"format\": \"%1\"）。").arg(kFormat);
        return false;
    }
    const QJsonValue version = root.value(QStringLiteral("version"));
    if (!version.isDouble() || version.toDouble() < 1) {
        *error = QStringLiteral("任务文件缺少版本号（version）。");
        return false;
    }
    // Unknown fields are passed over silently, so without this test a newer job could run with
    // part of its settings ignored.
    if (version.toDouble() > kVersion) {
        *error = QStringLiteral("任务文件的版本 %1 比本程序新（本程序读取版本 %2），请升级本程序。")
                     .arg(version.toDouble())
                     .arg(kVersion);
        return false;
    }

    Reader reader{folder, QString()};
    Job job;
    const QJsonValue mode = root.value(QStringLiteral("mode"));
    // toInt gives 0 for an absent mode, a string or a fraction such as 1.5, so all of these are
    // refused here.
    if (mode.toInt() != 1 && mode.toInt() != 2) {
        *error = QStringLiteral("“mode”应为 1（方式1）或 2（方式2）。");
        return false;
    }
    job.mode = mode.toInt();

    const QJsonValue folders = root.value(QStringLiteral("folders"));
    if (!folders.isUndefined() && !folders.isArray())
        reader.badField(QStringLiteral("folders"));
    // When folders is absent or not an array, toArray is empty and the loop does nothing; the
    // wrong type has been recorded above.
    for (const QJsonValue &value : folders.toArray()) {
        const QJsonObject object = value.toObject();
        Folder one;
        QString path;
        // text records its own fault for a missing or wrong path; the call below adds the cases of
        // an item that is no object and of an empty path, which would otherwise resolve to the job
        // file's own folder.
        if (!value.isObject()
            || !reader.text(object.value(QStringLiteral("path")), QStringLiteral("folders"), &path)
            || path.isEmpty())
            reader.badField(QStringLiteral("folders"));
        one.path = reader.path(path);
        const QJsonValue filter = object.value(QStringLiteral("filter"));
        if (!filter.isUndefined())
            reader.text(filter, QStringLiteral("folders"), &one.filter);
        // Stores the filter in the form it is used: "*.htm *.html;*.htm" becomes "*.htm;*.html",
        // and an empty text becomes the default pattern.
        one.filter = FileFilter(one.filter).text();
        reader.flag(object, QStringLiteral("subFolders"), QStringLiteral("folders"),
                    &one.subFolders);
        // A faulty folder is added as well, which does no harm: the recorded error keeps this job
        // from reaching *out.
        job.folders.append(one);
    }
    QStringList files;
    reader.texts(root.value(QStringLiteral("files")), QStringLiteral("files"), &files);
    for (const QString &file : qAsConst(files))
        job.files << reader.path(file);

    if (job.mode == 1) {
        const QJsonValue pairs = root.value(QStringLiteral("pairs"));
        if (!pairs.isUndefined() && !pairs.isArray())
            reader.badField(QStringLiteral("pairs"));
        const QJsonArray list = pairs.toArray();
        for (int i = 0; i < list.size(); ++i) {
            const QJsonObject pair = list.at(i).toObject();
            // Counted from 1, for the user who looks the item up in the file.
            const QString field = QStringLiteral("pairs 第%1项").arg(i + 1);
            QString keyword;
            QString replacement;
            QString options;
            quint8 own = 0;
            if (!list.at(i).isObject()
                || !reader.text(pair.value(QStringLiteral("keyword")), field, &keyword)
                || !reader.text(pair.value(QStringLiteral("replacement")), field, &replacement))
                reader.badField(field);
            const QJsonValue ownText = pair.value(QStringLiteral("options"));
            // If options is not a string, text has already recorded that, and the message below is
            // dropped as the second fault.
            if (!ownText.isUndefined()
                && (!reader.text(ownText, field, &options) || !PairFile::parseFlags(options, &own)))
                reader.fail(QStringLiteral("%1的选项“%2”不对：只能是 r、i、w 的组合或 -。")
                                .arg(field, options));
            // Both lists grow together, so own.at(i) holds the options of pairs.at(i); format
            // relies on the same index.
            job.pairs.append({keyword, replacement});
            job.own.append(own);
        }
    } else {
        const QJsonObject matrix = root.value(QStringLiteral("matrix")).toObject();
        QStringList documents;
        reader.texts(matrix.value(QStringLiteral("documents")), QStringLiteral("matrix"),
                     &documents);
        for (const QString &document : qAsConst(documents))
            job.matrix.documents << reader.path(document);
        const QJsonArray rows = matrix.value(QStringLiteral("rows")).toArray();
        for (int i = 0; i < rows.size(); ++i) {
            QStringList row;
            // at(i) is a real item, never undefined, so a row that is no array is a fault here and
            // not an empty list.
            reader.texts(rows.at(i), QStringLiteral("matrix"), &row);
            // A row is the keyword followed by one cell for each document: two documents need
            // three cells. Document i is therefore in cell i + 1, the column that dropAvoided
            // takes out with it.
            if (row.size() != documents.size() + 1)
                reader.fail(QStringLiteral("方式2第%1行有%2格，应为关键字加%3个文档共%4格。")
                                .arg(i + 1)
                                .arg(row.size())
                                .arg(documents.size())
                                .arg(documents.size() + 1));
            job.matrix.rows.append(row);
        }
    }

    const QJsonObject options = root.value(QStringLiteral("options")).toObject();
    // These values hold when the options, or one of the fields, are absent: plain text,
    // case-sensitive, parts of words included.
    bool regex = false;
    bool caseSensitive = true;
    bool wholeWord = false;
    const QString field = QStringLiteral("options");
    reader.flag(options, QStringLiteral("regex"), field, &regex);
    reader.flag(options, QStringLiteral("caseSensitive"), field, &caseSensitive);
    reader.flag(options, QStringLiteral("wholeWord"), field, &wholeWord);
    reader.flag(options, QStringLiteral("toUtf8"), field, &job.toUtf8);
    reader.flag(options, QStringLiteral("keepLineEnds"), field, &job.keepLineEnds);
    reader.flag(options, QStringLiteral("followLinks"), field, &job.followLinks);
    reader.flag(options, QStringLiteral("keepLinks"), field, &job.keepLinks);
    // Starts the bits afresh; the entities and scope bits are added below, so this must come
    // before them.
    job.matching = (regex ? PairFlag::Regex : 0) | (caseSensitive ? 0 : PairFlag::IgnoreCase)
                   | (wholeWord ? PairFlag::WholeWord : 0);
    // Jobs saved before scopes existed hold none of these: the whole document.
    QString scope = QStringLiteral("all");
    // Tested first because text would refuse an absent value, and a job without a scope is valid.
    if (options.contains(QStringLiteral("scope")))
        reader.text(options.value(QStringLiteral("scope")), field, &scope);
    bool entities = false;
    reader.flag(options, QStringLiteral("entities"), field, &entities);
    // Kept as the window shows it, whatever the scope; it counts with 仅网页文字 only.
    if (entities)
        job.matching |= PairFlag::Entities;
    // At most one scope bit is set, and "all" sets none, which is how format recognises it when
    // writing.
    if (scope == QLatin1String("text"))
        job.matching |= PairFlag::Text;
    else if (scope == QLatin1String("attr"))
        job.matching |= PairFlag::Attribute;
    else if (scope != QLatin1String("all"))
        reader.fail(QStringLiteral("替换范围“%1”无效，应为 all、text 或 attr。").arg(scope));
    QString attributes;
    // Without this field the attributes stay as a new Job has them.
    if (options.contains(QStringLiteral("attributes"))
        && reader.text(options.value(QStringLiteral("attributes")), field, &attributes)) {
        QString bad;
        if (!Html::attributeList(attributes, &job.attributes, &bad))
            reader.fail(QStringLiteral("“%1”不是属性名。").arg(bad));
    }
    // Every fault the reader met since the mode was read ends here, before *out is touched.
    if (!reader.error.isEmpty()) {
        *error = reader.error;
        return false;
    }
    *out = job;
    return true;
}

bool read(const QString &path, Job *job, QString *error)
{
    QFile file(path);
    // Cleared so that a failure which sets no system error is not reported with one left from an
    // earlier call.
    errno = 0;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("无法打开任务文件：%1").arg(fileErrorText(path, errno));
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("读取任务文件失败：%1").arg(systemErrorText(errno));
        return false;
    }
    // The folder is made absolute, so relative paths in the job follow the job file and not the
    // working folder.
    return parse(bytes, QFileInfo(path).absolutePath(), job, error);
}

// The bytes go to a temporary file that replaces path on commit, so a failed write leaves an
// existing job file as it was.
bool write(const QString &path, const Job &job, QString *error)
{
    const QByteArray bytes = format(job);
    QSaveFile file(path);
    errno = 0;
    // The order matters: commit is reached only after a full write, and a short write counts as a
    // failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("无法写入任务文件：%1").arg(fileErrorText(path, errno));
        return false;
    }
    return true;
}

// Compares text only and never looks at the disk, so path must be spelled like the folders:
// absolute and clean, as parse leaves them. A link or another spelling of the same folder is not
// recognised.
bool reachedByFolders(const QVector<Folder> &folders, const QString &path)
{
    for (const Folder &folder : folders) {
        // The closing slash keeps "/site" from claiming "/site2/a.html"; the root "/" has it
        // already.
        const QString root
            = folder.path.endsWith(QLatin1Char('/')) ? folder.path : folder.path + QLatin1Char('/');
        if (!path.startsWith(root))
            continue;
        // For the folder "/site" and the path "/site/sub/a.html" this is "sub/a.html". The slash
        // left in it shows a sub-folder, and the filter below sees only "a.html".
        const QString rest = path.mid(root.size());
        if (!folder.subFolders && rest.contains(QLatin1Char('/')))
            continue;
        if (FileFilter(folder.filter).matches(rest.section(QLatin1Char('/'), -1)))
            return true;
    }
    // A folder that does not take the path merely passes it on to the next, so this is reached
    // when none does, or when there are no folders.
    return false;
}

} // namespace JobFile
