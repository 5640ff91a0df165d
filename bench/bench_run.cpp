// The start button: a whole mode-1 run through the window, timed against sed -i and cp -r.
//
//   bench_run [--docs N] [--size BYTES] [--repeat R] [--timeout SECONDS] [--run-only] [--keep]
//             [--base DIR] [--cp-target RATIO] [--cli [--peer PROGRAM]]
//   bench_run --journal [--match-percent P] [--docs N] [--size BYTES] [--repeat R] [--base DIR]
//             runs with and without the undo journal in the same rounds, then times the undo
//   bench_run generate DIR [--docs N] [--size BYTES]   writes the site only
//   bench_run pairs FILE                             writes the site's 20 pairs as a pair file
//   bench_run window DIR [--timeout SECONDS] [--probe-ms MS] [--no-journal] [--undo]
//             [--marker-pairs]                       one run of DIR's documents (the child)
//   bench_run cli ARGS...                            the program's command line (the child
//                                                    that --cli times instead of the window)
//
// With --match-percent P the pages are saved with LF line ends and no BOM (as a run leaves
// them) and the pairs are 20 marker words that only P % of the pages hold: every page is
// read, P % change.
//
// With --peer PROGRAM each round also runs PROGRAM's command line (another build of this
// program, say the commit before a change) on a fresh copy, in alternating order with this
// build's, and the summary gives the median of the rounds' ratios.
//
// The site is generated with a fixed seed, so every invocation sees the same bytes. Each run
// happens in a fresh child process, so its peak memory is that of the window alone.
#include "cli.h"
#include "driver.h"
#include "handles.h"
#include "stats.h"
#include "widget.h"

#include "journal/journal.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>

namespace {

// While the run is on, the ticker in runWindow accepts a button text only if it begins with this.
// Once the click has returned, a text that neither begins with it nor equals kRunDoneText is
// recorded as a refusal, so it has to match the window's own wording.
const QString kBusyPrefix = QStringLiteral("替换中");
const QString kIdleText = QStringLiteral("开始替换(CTRL+SHIFT+H)");

// Literal pairs without regex metacharacters, quotes, slashes or newlines, so that the same
// text serves as a sed expression. Some feed later ones (关于我们 → 公司简介 → 企业简介,
// 青岚科技 → 青岚网络科技 then 有限公司 → 股份有限公司), which only the order settles.
struct Pair
{
    const char *keyword;
    const char *replacement;
};
// The order is part of the expected result. In a footer, 青岚科技有限公司 becomes 青岚网络科技有限公司 by the first
// pair and 青岚网络科技股份有限公司 by the eleventh. 粤ICP备 becomes 粤ICP证 and then 京ICP证. Several replacements
// contain their own keyword, so a pair must be applied once per occurrence and not until nothing
// matches. The empty replacement at the end covers plain deletion.
const Pair kPairs[] = {
    {"青岚科技", "青岚网络科技"},
    {"Copyright 2019", "Copyright 2024"},
    {"版权所有", "版权所有 保留一切权利"},
    {"联系电话", "服务热线"},
    {"0755-12345678", "0755-87654321"},
    {"qinglan-tech", "qinglan-net"},
    {"jquery-1", "jquery-3"},
    {"新闻中心", "新闻资讯"},
    {"关于我们", "公司简介"},
    {"class=\"nav\"", "class=\"nav main-nav\""},
    {"有限公司", "股份有限公司"},
    {"ICP备", "ICP证"},
    {"粤ICP", "京ICP"},
    {"公司简介", "企业简介"},
    {"onclick", "data-click"},
    {"技术支持", "技术服务"},
    {"首页", "网站首页"},
    {"Welcome to", "Welcome to the"},
    {"在线留言", "留言反馈"},
    {"<!--ad-->", ""},
};
// Taken from the array, so a pair added to kPairs also reaches the key table, the site's counters
// and the marker words without another edit.
const int kPairCount = int(sizeof(kPairs) / sizeof(kPairs[0]));

// Pairs whose keywords only the marked pages hold (--match-percent).
QByteArray markerKeyword(int k)
{
    // Numbers start at 1, so k = 0 gives QLMARK-1 and k = 19 gives QLMARK-20. QLMARK-1 is also the
    // beginning of QLMARK-10 to QLMARK-19. That does not change the final text: the first pair
    // turns QLMARK-12 into 已更新-12, which is what the twelfth pair would have written.
    return "QLMARK-" + QByteArray::number(k + 1);
}
QByteArray markerReplacement(int k)
{
    // The number must be the same as in markerKeyword, because the outcome for two-digit markers
    // relies on a shorter keyword leaving the last digit in place.
    return "已更新-" + QByteArray::number(k + 1);
}

// ---------------------------------------------------------------------------------------
// Output

void say(const char *format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(1, 2);
// Flushing after each message keeps the report in order. Commands started by shell() write
// straight to the same output, so text still held in this process's buffer would otherwise appear
// after theirs.
void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

// Returns the first three fields of the file, for example "0.52 0.40 0.31", or "?" when the file
// cannot be read or has fewer fields, so callers can print the result unchecked.
QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("?");
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 3 ? fields[0] + ' ' + fields[1] + ' ' + fields[2] : QByteArray("?");
}

// A field of /proc/self/status in kB (or a plain count), -1 when missing.
qint64 statusField(const char *name)
{
    std::FILE *file = std::fopen("/proc/self/status", "r");
    if (!file)
        return -1;
    char line[256];
    const size_t length = std::strlen(name);
    qint64 value = -1;
    while (std::fgets(line, sizeof line, file)) {
        // The colon test makes the name match whole: a field that merely starts with the given
        // name is passed over. For a line such as "VmRSS:   1234 kB", strtoll skips the blanks
        // after the colon and stops before the unit, giving 1234.
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            value = std::strtoll(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(file);
    return value;
}

// Workers are QThreads, which Qt names after their class: "Rep".
int threadsNamed(const char *name)
{
    // Linux lists each thread of the process as a folder here, with its name in the file comm. The
    // kernel keeps at most 15 characters of a thread name, so a longer `name` would never match.
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    int count = 0;
    while (const dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", entry->d_name);
        std::FILE *file = std::fopen(path, "r");
        // A thread may end between the directory read and this open. Its file is then gone, and
        // the thread is simply not counted.
        if (!file)
            continue;
        char comm[32] = {};
        if (std::fgets(comm, sizeof comm, file)) {
            // comm ends with a newline, which has to go before the exact comparison with `name`.
            comm[std::strcspn(comm, "\n")] = 0;
            count += std::strcmp(comm, name) == 0;
        }
        std::fclose(file);
    }
    closedir(tasks);
    return count;
}

// The whole process, or with `who` RUSAGE_THREAD the calling thread alone.
qint64 cpuMilliseconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    // The two microsecond parts are added before the division, so their sum may exceed a second
    // and still carries over correctly. With 1.7 s user and 0.6 s system time the seconds give
    // 1000, the microseconds 1300, and the result is 2300.
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

QString shellQuote(const QString &text)
{
    QString quoted = text;
    // Nothing can be escaped inside single quotes in sh, so a quote in the text closes the string,
    // adds an escaped quote and opens it again: it's becomes 'it'\''s'. The commands in this
    // program put their paths and sed expressions through here.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// ---------------------------------------------------------------------------------------
// The site

// splitmix64: the same stream on every platform and standard library.
class Rng
{
public:
    explicit Rng(quint64 seed)
        : state(seed)
    {}
    // Every draw advances the one state, so the bytes of the site depend on the number and order
    // of draws. Adding, removing or moving a single draw changes all that is generated after it,
    // and figures taken before and after such an edit no longer describe the same site.
    quint64 next()
    {
        quint64 z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must be positive, since zero would divide by zero.
    int below(int n) { return int(next() % quint64(n)); }
    // Costs one draw whatever the outcome. chance(5) is true for the draws 0 to 4 out of 0 to 99.
    bool chance(int percent) { return below(100) < percent; }
    // Taking the array by reference lets the compiler deduce its length, so the word lists need no
    // count. Entries are equally likely, and a list raises the odds of a word by repeating it.
    template<typename T, size_t N>
    const T &pick(const T (&items)[N])
    {
        return items[below(int(N))];
    }

private:
    quint64 state;
};

const char *const kChineseWords[] = {
    "公司",   "产品", "服务", "客户", "质量",     "技术",   "发展", "市场", "企业", "管理",
    "行业",   "创新", "合作", "项目", "解决方案", "专业",   "团队", "经验", "提供", "我们",
    "致力于", "研发", "生产", "销售", "设备",     "系统",   "平台", "数据", "网络", "信息",
    "安全",   "用户", "需求", "国内", "国际",     "领先",   "优质", "高效", "稳定", "可靠",
    "品牌",   "文化", "理念", "价值", "未来",     "携手",   "共赢", "成立", "新闻", "动态",
    "活动",   "会议", "展会", "举办", "参加",     "成功",   "获得", "荣誉", "证书", "认证",
    "标准",   "工程", "建设", "城市", "地区",     "政策",   "经济", "增长", "投资", "员工",
    "培训",   "招聘", "人才", "岗位", "职责",     "要求",   "学历", "优先", "待遇", "地址",
    "邮箱",   "深圳", "北京", "上海", "广州",     "杭州",   "软件", "硬件", "智能", "制造",
    "自动化", "控制", "检测", "测试", "维护",     "升级",   "下载", "文档", "帮助", "的",
    "和",     "在",   "为",   "是",   "了",       "与",     "对",   "将",   "已经", "通过",
    "进行",   "全面", "积极", "不断", "持续",     "进一步", "各类", "相关", "重要", "主要",
    "新一代",
};
const char *const kAsciiWords[] = {
    "ISO9001", "2023", "CNC", "PLC", "ERP", "API",  "SaaS", "5G", "IoT", "LED",     "USB",
    "Wi-Fi",   "AI",   "CRM", "OEM", "ODM", "V2.0", "100%", "24", "365", "Android", "iOS",
};
// Three of the five entries are the comma, so it follows about 60 % of the inner clauses.
const char *const kPunctuation[] = {"，", "，", "，", "、", "；"};
const char *const kEnding[] = {"。", "。", "。", "！", "？"};
// Keywords that also occur in running text, most often first.
const char *const kBodyKeywords[] = {
    "青岚科技", "青岚科技", "青岚科技", "有限公司", "有限公司",     "技术支持",   "新闻中心",
    "公司简介", "关于我们", "在线留言", "首页",     "qinglan-tech", "Welcome to",
};

// Appends one to three clauses of three to ten words. Words are joined without spaces, as Chinese
// text is; the ASCII words bring their own blanks.
void appendSentence(QByteArray &out, Rng &rng)
{
    const int clauses = 1 + rng.below(3);
    for (int c = 0; c < clauses; ++c) {
        const int words = 3 + rng.below(8);
        for (int w = 0; w < words; ++w) {
            // The chances are tried one after the other, and a later one is reached only when
            // those before it failed. Hence the body keywords get 2 % of the remaining 94 %, or
            // about 1.9 % of the words, and the plain Chinese words take what is left, roughly 88
            // %. Reordering the branches shifts both these shares and the random stream.
            if (rng.chance(6)) {
                out += ' ';
                out += rng.pick(kAsciiWords);
                out += ' ';
            } else if (rng.chance(2)) {
                out += rng.pick(kBodyKeywords);
            } else if (rng.chance(2)) {
                // Each such link holds two keywords at once, qinglan-tech and onclick, so running
                // text also has matches inside markup.
                out += "<a href=\"http://www.qinglan-tech.com/news/";
                out += QByteArray::number(rng.below(5000));
                out += ".html\" onclick=\"track(this)\">";
                out += rng.pick(kChineseWords);
                out += rng.pick(kChineseWords);
                out += "</a>";
            } else if (rng.chance(2)) {
                out += "<strong>";
                out += rng.pick(kChineseWords);
                out += "</strong>";
            } else {
                out += rng.pick(kChineseWords);
            }
        }
        // Inner clauses end with a comma or the like, and the last one closes the sentence.
        out += c + 1 < clauses ? rng.pick(kPunctuation) : rng.pick(kEnding);
    }
}

// Builds a page from a fixed head and navigation, random body blocks and a fixed footer.
// targetBytes is a goal, not a limit: the page passes it by up to one block, and a small target
// still yields the complete head and footer. Everything random comes from `rng`, so the caller's
// sequence of calls decides the content.
QByteArray makeDocument(Rng &rng, int index, int targetBytes)
{
    QByteArray title;
    // n is drawn once, in the loop's initialiser. A draw in the condition would be repeated at
    // each step, changing both the length of the title and the stream. The loops over blocks below
    // follow the same form.
    for (int i = 0, n = 2 + rng.below(3); i < n; ++i)
        title += rng.pick(kChineseWords);

    QByteArray doc;
    // The extra space leaves room for the last block to run over the target, so appending seldom
    // has to reallocate.
    doc.reserve(targetBytes + 4096);
    if (rng.chance(5))
        doc += "\xEF\xBB\xBF"; // saved by Notepad
    doc += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    doc += title + " - 青岚科技</title>\n";
    doc += "<meta name=\"keywords\" content=\"青岚科技," + title + ",企业网站,智能制造\">\n";
    doc += "<meta name=\"description\" content=\"青岚科技有限公司是一家专业从事" + title
           + "的高新技术企业。\">\n";
    doc += "<link rel=\"stylesheet\" href=\"http://static.qinglan-tech.com/css/main.css\">\n";
    doc += "<script src=\"/js/jquery-1.8.3.min.js\"></script>\n</head>\n<body>\n";
    if (rng.chance(50))
        doc += "<div class=\"top\">Welcome to 青岚科技 | <a href=\"/login.html\">登录</a> | "
               "<a href=\"/reg.html\">注册</a></div>\n";
    doc += "<div class=\"nav\">\n<ul>\n"
           "<li><a href=\"/index.html\">首页</a></li>\n"
           "<li><a href=\"/about/\">关于我们</a></li>\n"
           "<li><a href=\"/news/\">新闻中心</a></li>\n"
           "<li><a href=\"/products/\">产品展示</a></li>\n"
           "<li><a href=\"/message/\">在线留言</a></li>\n"
           "<li><a href=\"/contact/\">联系我们</a></li>\n</ul>\n</div>\n";
    doc += "<div class=\"crumb\">当前位置：<a href=\"/\">首页</a> &gt; <a href=\"/news/\">新闻中心"
           "</a> &gt; "
           + title + "</div>\n<div class=\"content\" id=\"doc" + QByteArray::number(index)
           + "\">\n<h1>" + title + "</h1>\n";

    // Built before the body so that its size can be counted in the loop below. It holds keywords
    // in every page whatever the random body contains, so each page of the ordinary site is
    // changed by a run.
    const QByteArray footer
        = "</div>\n<div class=\"footer\">\n"
          "<p>Copyright 2019 青岚科技有限公司 版权所有</p>\n"
          "<p>联系电话：0755-12345678 地址：深圳市南山区科技园 邮箱：service@qinglan-tech.com</p>\n"
          "<p>技术支持：青岚科技 <a href=\"http://www.qinglan-tech.com\">www.qinglan-tech.com</a>"
          "</p>\n<p><a href=\"http://beian.miit.gov.cn\" target=\"_blank\">粤ICP备12345678号-1</a>"
          "</p>\n</div>\n</body>\n</html>";

    while (doc.size() + footer.size() < targetBytes) {
        // One draw settles the block: 70 % paragraphs, 10 % headings, 10 % lists, 5 % tables and 5
        // % advertisements.
        const int kind = rng.below(100);
        if (kind < 70) {
            doc += "<p>";
            for (int s = 0, n = 1 + rng.below(5); s < n; ++s)
                appendSentence(doc, rng);
            doc += "</p>\n";
        } else if (kind < 80) {
            doc += "<h2>";
            doc += rng.pick(kChineseWords);
            doc += rng.pick(kChineseWords);
            doc += "</h2>\n";
        } else if (kind < 90) {
            doc += "<ul class=\"list\">\n";
            for (int i = 0, n = 2 + rng.below(6); i < n; ++i) {
                doc += "  <li><a href=\"/news/" + QByteArray::number(rng.below(9000)) + ".html\">";
                doc += rng.pick(kChineseWords);
                doc += rng.pick(kChineseWords);
                doc += rng.pick(kChineseWords);
                doc += "</a><span>2019-0" + QByteArray::number(1 + rng.below(9)) + "-1"
                       + QByteArray::number(rng.below(10)) + "</span></li>\n";
            }
            doc += "</ul>\n";
        } else if (kind < 95) {
            doc += "<table class=\"attr\">\n";
            for (int i = 0, n = 2 + rng.below(4); i < n; ++i) {
                doc += "<tr><td>";
                doc += rng.pick(kChineseWords);
                doc += "</td><td>";
                doc += rng.pick(kAsciiWords);
                doc += "</td><td>";
                doc += rng.pick(kChineseWords);
                doc += "</td></tr>\n";
            }
            doc += "</table>\n";
        } else {
            // The comment at the front of this block is the keyword with the empty replacement,
            // and no other block writes it. Without these blocks the deleting pair would have
            // nothing to do.
            doc += "<!--ad--><div class=\"ad\"><img src=\"/images/ad"
                   + QByteArray::number(rng.below(20))
                   + ".jpg\" alt=\"青岚科技\" onclick=\"window.open('/ad/')\"></div>\n";
        }
    }
    doc += footer;
    if (!rng.chance(5))
        doc += '\n'; // some editors leave the last line open
    // Done last, on the whole page, so a page has either LF or CR LF throughout and never a
    // mixture. The conversion adds one byte per line beyond the size aimed at.
    if (rng.chance(20))
        doc.replace("\n", "\r\n"); // authored on Windows
    return doc;
}

struct Site
{
    int documents = 0;
    int folders = 0;
    qint64 bytes = 0;
    // Indexed like kPairs and counted in the pages as generated. Occurrences that an earlier pair
    // will create are not included: 公司简介 does not count those that come from 关于我们.
    std::vector<qint64> keywordCounts = std::vector<qint64>(kPairCount, 0);
    int documentsWithBom = 0;
    int documentsWithCrlf = 0;
};

// 5 × 4 × 5 = 100 leaf folders three levels deep, one of them with a Chinese name.
QStringList leafFolders()
{
    const char *const first[] = {"news", "products", "产品中心", "about", "support"};
    const char *const second[] = {"2020", "2021", "2022", "2023"};
    const char *const third[] = {"01", "03", "05", "07", "11"};
    QStringList leaves;
    // Only the first level goes through fromUtf8, because it contains the Chinese name. The other
    // two levels are plain ASCII, for which QLatin1String is enough.
    for (const char *a : first)
        for (const char *b : second)
            for (const char *c : third)
                leaves << QString::fromUtf8(a) + QLatin1Char('/') + QLatin1String(b)
                              + QLatin1Char('/') + QLatin1String(c);
    return leaves;
}

bool generateSite(const QString &root, int documents, int meanBytes, Site *site,
                  int matchPercent = -1)
{
    // The generator is created afresh here with a constant seed, so a second call with the same
    // arguments writes identical files. `site` is added to rather than reset, so the caller has to
    // pass a new one. A failure returns at once and leaves what has been written so far.
    Rng rng(20240615);
    const QStringList leaves = leafFolders();
    QSet<QString> folders;
    for (const QString &leaf : leaves) {
        if (!QDir().mkpath(root + QLatin1Char('/') + leaf))
            return false;
        // Walks up from the leaf: news/2020/01, then news/2020, then news, then an empty string
        // that ends the loop. The set drops the parents met again, which leaves 100 + 20 + 5 = 125
        // folders.
        for (QString f = leaf; !f.isEmpty(); f = f.section(QLatin1Char('/'), 0, -2))
            folders.insert(f);
    }
    site->folders = folders.size();
    for (int i = 0; i < documents; ++i) {
        // Sizes are spread evenly around the mean, from three quarters to five quarters of it. A
        // mean of 20480 gives targets from 15360 to 25600.
        const int target = meanBytes * 3 / 4 + rng.below(meanBytes / 2 + 1);
        QByteArray doc = makeDocument(rng, i, target);
        // The page has already been drawn in full at this point, and the steps below use no random
        // numbers. A marked site therefore has the same text in the same folders as the ordinary
        // one, apart from line ends, byte-order marks and the marker paragraph.
        if (matchPercent >= 0) {
            // Already as a run leaves pages; only the marked ones hold the keywords.
            if (doc.startsWith("\xEF\xBB\xBF"))
                doc.remove(0, 3);
            doc.replace("\r\n", "\n");
            // The rounded-down product grows by one on exactly P of each 100 pages, which spreads
            // the marked ones evenly. With P = 25 it goes from 0 to 1 after page 3, so pages 3, 7,
            // 11 and so on are marked. P = 0 marks none and P = 100 marks all. The 64-bit product
            // cannot overflow for an int index and an int percentage.
            if (qint64(i) * matchPercent / 100 != qint64(i + 1) * matchPercent / 100) {
                QByteArray marks = "<p>";
                for (int k = 0; k < kPairCount; ++k)
                    marks += markerKeyword(k) + ' ';
                // Relies on the line ends having been turned to LF above, since "</h1>" followed
                // by CR LF would not match. A page has a single h1, so the paragraph goes in once.
                doc.replace("</h1>\n", "</h1>\n" + marks + "</p>\n");
            }
        }
        // Most pages sit in the leaves; a few index pages one or two levels up.
        QString folder = leaves.at(rng.below(leaves.size()));
        // Keeps the first one or two parts of the path: news/2020/01 becomes news or news/2020.
        // Both exist already, because mkpath created the parents along with the leaves.
        if (rng.chance(3))
            folder = folder.section(QLatin1Char('/'), 0, rng.below(2));
        // The running number makes the name unique across the whole site, and six digits with
        // leading zeros keep names in one folder in numeric order: page 42 is p000042.html.
        const QString path
            = QStringLiteral("%1/%2/p%3.html").arg(root, folder).arg(i, 6, 10, QLatin1Char('0'));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(doc) != doc.size()) {
            say("cannot write %s\n", qPrintable(path));
            return false;
        }
        site->documents++;
        site->bytes += doc.size();
        site->documentsWithBom += doc.startsWith("\xEF\xBB\xBF");
        site->documentsWithCrlf += doc.contains("\r\n");
        // Adds up what the run will search for: the marker words on a marked site, the site's own
        // keywords otherwise.
        for (int k = 0; k < kPairCount; ++k)
            site->keywordCounts[size_t(k)]
                += doc.count(matchPercent >= 0 ? markerKeyword(k).constData() : kPairs[k].keyword);
    }
    return true;
}

// Every document of a tree in a fixed order, as find lists them.
QStringList listDocuments(const QString &root)
{
    QStringList paths;
    QDirIterator it(root, {QStringLiteral("*.html")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    // The directory iterator returns files in whatever order the file system has them. Sorting
    // gives the window the same list for each fresh copy, so rounds do not differ by the order in
    // which the pages are dropped.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// ---------------------------------------------------------------------------------------
// The run through the window (child process)

int debugMessages = 0;
QtMessageHandler previousHandler = nullptr;

// The window's debug output is counted, not printed, so it does not flood the report.
void countDebugMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtDebugMsg || type == QtInfoMsg) {
        // The count is reported at the end of the run. Warnings and errors go on to the handler
        // that was installed before.
        ++debugMessages;
        return;
    }
    previousHandler(type, context, text);
}

QString oneLine(QString text)
{
    // The child's report is one name=value per line, and the parent splits it at line ends. A
    // message box text with a newline would otherwise be cut there, and its second half dropped or
    // taken for another field.
    return text.replace(QLatin1Char('\n'), QLatin1String(" / "));
}

// Shared by the ticker and the click in runWindow. Both run on the GUI thread, so no lock is
// needed. Times are nanoseconds on `clock`, and -1 stands for something that has not happened yet;
// the ticker's decisions depend on that, above all for clickEnd.
struct Probe
{
    QElapsedTimer clock;
    qint64 lastTick = -1;
    std::vector<qint64> gaps; // nanoseconds between consecutive ticks
    qint64 longestGap = 0;
    qint64 longestGapAt = 0; // since the click, ns
    QString longestGapText;  // the button's text right after it
    qint64 clickStart = -1;
    qint64 clickEnd = -1;
    qint64 doneAt = -1;
    bool refused = false;
    bool timedOut = false;
    int workersMax = 0;
    int ticks = 0;
    QStringList boxes;
};

struct WindowFlags
{
    bool noJournal = false;
    bool undoAfter = false;
    bool markerPairs = false;
};

// Bytes of every file under a folder.
qint64 treeBytes(const QString &root)
{
    qint64 total = 0;
    // Hidden files are included, so the total does not depend on how the files in the folder are
    // named.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// Clicks the undo button of a window whose run has completed and waits for its closing box.
void timeUndo(QApplication &app, Widget &w, int timeoutSeconds)
{
    // Must follow a completed run in the same window. The idle text is read before the click,
    // because seeing it again is part of how the end of the undo is recognised.
    auto *undo = WindowHandles(&w).undo;
    const QString idle = undo->text();
    // Measured before the click, so the figure is the size the run left behind, whatever the undo
    // does to those files.
    say("journalBytes=%lld\n", treeBytes(Journal::root()));
    QElapsedTimer clock;
    qint64 doneNs = -1;
    QStringList boxes;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        // A modal box runs an event loop of its own inside click(), and this timer keeps firing
        // there. The first box seen marks the end of the undo. It has to be closed from here, or
        // click() would not return and nobody would answer it.
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            if (doneNs < 0)
                doneNs = clock.nsecsElapsed();
            boxes << box->windowTitle() + QLatin1String(": ") + oneLine(box->text());
            box->done(QMessageBox::Ok);
        }
        // Seeing a box is not enough to leave: the button must have its idle text back and no
        // other box may be open. The time limit ends the wait in any other case.
        if ((doneNs >= 0 && undo->text() == idle && !QApplication::activeModalWidget())
            || clock.elapsed() > qint64(timeoutSeconds) * 1000)
            app.quit();
    });
    // Posted to the event loop so that the click happens after exec() has started. A quit() issued
    // before that would be lost.
    QTimer::singleShot(0, &app, [&] {
        clock.start();
        undo->click();
    });
    poll.start();
    app.exec();
    say("undoMs=%.1f\n", doneNs / 1e6);
    for (const QString &box : qAsConst(boxes))
        say("undoBox=%s\n", qPrintable(box));
}

// Plays one user session: build the window, drop the documents, fill in the pairs, click start and
// watch until the end. Results go to standard output as name=value lines, which runChild reads.
// Returns 0 for a completed run, 1 when the session could not be set up and 2 when the run was
// refused or timed out.
int runWindow(int argc, char **argv, const QString &root, int timeoutSeconds, int probeMs,
              const WindowFlags &flags)
{
    // Has to come before the QApplication, whose constructor picks the platform plugin. Offscreen
    // needs no display; a value already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    previousHandler = qInstallMessageHandler(countDebugMessages);
    Journal::setEnabled(!flags.noJournal);
    say("journal=%s\n", flags.noJournal ? "off" : qPrintable(Journal::root()));

    // The window keeps its settings in the working folder; keep them out of the caller's.
    QTemporaryDir settingsDir;
    QDir::setCurrent(settingsDir.path());

    const QStringList paths = listDocuments(root);
    say("documents=%d\n", paths.size());
    say("idealThreadCount=%d\n", QThread::idealThreadCount());
    say("localeCodec=%s\n", QTextCodec::codecForLocale()->name().constData());

    Widget w;
    const WindowHandles ui(&w);
    auto *key = ui.key;
    auto *list = ui.list1;
    auto *start = ui.start;
    ui.modes->setCurrentIndex(0);
    QCoreApplication::processEvents();

    // Drop every document onto the window at once, as from a file manager.
    QElapsedTimer dropClock;
    dropClock.start();
    if (!dropFiles(&w, paths)) {
        say("error=the window refused the drop\n");
        return 1;
    }
    QCoreApplication::processEvents();
    // Includes the events queued by the drop, which the call just before has worked through, and
    // not just the time inside the drop itself.
    say("dropMs=%.1f\n", dropClock.nsecsElapsed() / 1e6);
    say("listRows=%d\n", list->rowCount());

    // Each keyword typed into the entry row makes the table grow a new entry row.
    for (int r = 0; r < kPairCount; ++r) {
        // item() returns null for a cell that has no item. Checking each row before writing turns
        // a table that did not grow into an error message instead of a crash in setText.
        if (!key->item(r, 0) || !key->item(r, 1)) {
            say("error=tableWidget_key has no entry row %d after %d pairs (rows: %d)\n", r, r,
                key->rowCount());
            return 1;
        }
        key->item(r, 0)->setText(QString::fromUtf8(
            flags.markerPairs ? markerKeyword(r) : QByteArray(kPairs[r].keyword)));
        key->item(r, 1)->setText(QString::fromUtf8(
            flags.markerPairs ? markerReplacement(r) : QByteArray(kPairs[r].replacement)));
    }
    say("keyRows=%d\n", key->rowCount());
    if (!start->isEnabled()) {
        say("error=pushButton_replace is disabled\n");
        return 1;
    }
    QCoreApplication::processEvents();
    // Together with the peak read after the run, these two show how much memory the run itself
    // added. VmHWM is the peak since the process began, so it also covers the drop.
    say("rssBeforeKb=%lld\n", statusField("VmRSS"));
    say("hwmBeforeKb=%lld\n", statusField("VmHWM"));

    Probe probe;
    // Room for about a million gaps, 8 MB, or some 17 minutes of ticks at 1 ms. A vector that had
    // to grow during the run would copy itself on the very thread whose stalls are being measured.
    probe.gaps.reserve(1 << 20);
    // The 64-bit product is needed: the default limit of 900 s is already 900,000,000,000 ns.
    const qint64 timeoutNs = qint64(timeoutSeconds) * 1000000000LL;
    // Read after the setup and subtracted afterwards, so loading the window and dropping the files
    // do not count as work of the run.
    const qint64 cpuBefore = cpuMilliseconds();
    const qint64 guiCpuBefore = cpuMilliseconds(RUSAGE_THREAD);

    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(probeMs);
    // This timer is both the stall meter and the controller of the run. It can fire only when the
    // GUI thread returns to an event loop, so whatever holds that thread shows up as a longer gap
    // between two ticks. After recording the gap it closes any modal window and then judges the
    // button's text.
    QObject::connect(&ticker, &QTimer::timeout, &app, [&] {
        const qint64 now = probe.clock.nsecsElapsed();
        if (probe.lastTick >= 0) {
            const qint64 gap = now - probe.lastTick;
            probe.gaps.push_back(gap);
            if (gap > probe.longestGap) {
                probe.longestGap = gap;
                probe.longestGapAt = now - probe.clickStart;
                probe.longestGapText = start->text();
            }
        }
        probe.lastTick = now;
        // Counting threads opens a file per thread, so it is done on one tick in 16 to keep the
        // probe from disturbing the run. Workers that live for a shorter time than that can be
        // missed, which makes this a lower bound.
        if (++probe.ticks % 16 == 0)
            probe.workersMax = qMax(probe.workersMax, threadsNamed("Rep"));

        // The loop of a modal box keeps this timer going, so a warning can be noted and dismissed
        // in place of the user. The return leaves the button unjudged until a tick that finds no
        // box open.
        if (QWidget *modal = QApplication::activeModalWidget()) {
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                probe.boxes << box->windowTitle() + QLatin1String(": ") + oneLine(box->text());
                box->done(QMessageBox::Ok);
            } else {
                probe.boxes << QString::fromLatin1(modal->metaObject()->className());
                modal->close();
            }
            return;
        }
        // Until click() has returned, the button may still show its idle text, which the test
        // below would take for a refusal.
        if (probe.clickEnd < 0)
            return;
        const QString text = start->text();
        if (text == kRunDoneText) {
            if (probe.doneAt < 0)
                probe.doneAt = now;
            app.quit();
        } else if (!text.startsWith(kBusyPrefix)) {
            // Neither done nor busy after the click means that the window did not start the run or
            // gave it up. doneAt is set here too, which is why `completed` also tests `refused`.
            probe.refused = true;
            probe.doneAt = now;
            app.quit();
        } else if (now - probe.clickStart > timeoutNs) {
            probe.timedOut = true;
            app.quit();
        }
    });
    // The click goes through the event loop, so the time it holds the loop counts as a stall.
    QTimer::singleShot(0, &app, [&] {
        probe.clickStart = probe.clock.nsecsElapsed();
        start->click();
        probe.clickEnd = probe.clock.nsecsElapsed();
    });
    // The clock starts before the ticker and the posted click can fire, since both read it.
    probe.clock.start();
    ticker.start();
    app.exec();
    ticker.stop();
    // A completion text seen inside a box's loop is recorded when the box goes.
    if (probe.doneAt < 0 && start->text() == kRunDoneText)
        probe.doneAt = probe.clock.nsecsElapsed();

    const qint64 cpu = cpuMilliseconds() - cpuBefore;
    const qint64 guiCpu = cpuMilliseconds(RUSAGE_THREAD) - guiCpuBefore;
    // Three conditions are needed: an end time exists, it does not stem from a refusal, and the
    // button still shows the completion text.
    const bool completed = probe.doneAt >= 0 && !probe.refused && start->text() == kRunDoneText;
    say("completed=%d\n", completed ? 1 : 0);
    say("refused=%d\n", probe.refused ? 1 : 0);
    say("timedOut=%d\n", probe.timedOut ? 1 : 0);
    say("finalText=%s\n", qPrintable(start->text()));
    say("clickMs=%.1f\n", (probe.clickEnd - probe.clickStart) / 1e6);
    // Left out when the run timed out. The parent then reads -1 for wallMs, skips the comparison
    // with sed and lists the run as not completed.
    if (probe.doneAt >= 0)
        say("wallMs=%.1f\n", (probe.doneAt - probe.clickStart) / 1e6);
    say("cpuMs=%lld\n", cpu);
    say("guiCpuMs=%lld\n", guiCpu);
    say("hwmKb=%lld\n", statusField("VmHWM"));
    say("workersMaxSeen=%d\n", probe.workersMax);

    std::vector<qint64> gaps = probe.gaps;
    std::sort(gaps.begin(), gaps.end());
    const qint64 intervalNs = qint64(probeMs) * 1000000;
    // Reads the sorted gaps at position p × count, kept within the last element: for 1000 gaps and
    // p = 0.99 that is index 990. The timer's own interval is subtracted, so a gap of 5 ms at a 1
    // ms interval is a stall of 4 ms. Ticks that come early would give a negative stall and are
    // shown as 0.
    const auto percentile = [&gaps, intervalNs](double p) -> double {
        if (gaps.empty())
            return 0;
        const size_t at = std::min(gaps.size() - 1, size_t(p * double(gaps.size())));
        return qMax(0.0, (gaps[at] - intervalNs) / 1e6);
    };
    // Counts the gaps strictly longer than the limit plus the interval: over(16) at a 1 ms
    // interval counts those above 17 ms. upper_bound needs the order established by the sort
    // above.
    const auto over = [&gaps, intervalNs](qint64 ms) {
        return long(gaps.end()
                    - std::upper_bound(gaps.begin(), gaps.end(), ms * 1000000 + intervalNs));
    };
    say("ticks=%zu\n", gaps.size());
    say("probeMs=%d\n", probeMs);
    say("stallMaxMs=%.1f\n", qMax(0.0, (probe.longestGap - intervalNs) / 1e6));
    say("stallMaxAtMs=%.1f\n", probe.longestGapAt / 1e6);
    say("stallMaxText=%s\n", qPrintable(probe.longestGapText));
    say("stallP99Ms=%.2f\n", percentile(0.99));
    say("stallP999Ms=%.2f\n", percentile(0.999));
    say("stallsOver16ms=%ld\n", over(16));
    say("stallsOver100ms=%ld\n", over(100));
    for (const QString &box : qAsConst(probe.boxes))
        say("box=%s\n", qPrintable(box));
    say("debugMessages=%d\n", debugMessages);

    // What one progress text costs this window once painted: the run shows one per document.
    if (completed) {
        const int updates = 2000;
        const QString doneText = start->text();
        start->setEnabled(false);
        QElapsedTimer textClock;
        textClock.start();
        for (int k = 1; k <= updates; ++k) {
            start->setText(QStringLiteral("替换中...【%1/%2】").arg(k).arg(paths.size()));
            QCoreApplication::processEvents();
        }
        say("progressTextUs=%.1f\n", textClock.nsecsElapsed() / 1e3 / updates);
        start->setText(doneText);
        start->setEnabled(true);
    }
    // Skipped after a failed run, as timeUndo expects a finished one. The exit code continues to
    // speak of the run alone.
    if (completed && flags.undoAfter)
        timeUndo(app, w, timeoutSeconds);
    return completed ? 0 : 2;
}

// ---------------------------------------------------------------------------------------
// The driver (parent process)

struct Options
{
    int documents = 10000;
    int bytes = 20 * 1024;
    int repeats = 3;
    int timeoutSeconds = 900;
    bool runOnly = false;
    bool keep = false;
    bool journal = false;
    // -1 selects the ordinary site with its own pairs. 0 is a real value: marker pairs that no
    // page contains.
    int matchPercent = -1;
    QString base;
    // 4.5 on a disk without a journal that trims freed blocks at once; 2.5 on journaled ext4.
    double cpTarget = 4.5;
    bool commandLine = false; // time the command line instead of the window
    QString peer;             // another build's program, timed in the same rounds
};

struct Step
{
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0; // of every process the command started, user + system
};

// Runs one command line to its end and measures it from outside, including the start of the shell.
// The command's output goes straight to the report.
Step shell(const QString &command)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // The kernel adds a child's time to RUSAGE_CHILDREN once the child has been waited for,
    // together with that of the descendants it waited for itself. The difference is therefore this
    // command's own, provided that commands run one after the other. Two at a time would be
    // charged to each other.
    const qint64 cpuBefore = cpuMilliseconds(RUSAGE_CHILDREN);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    process.waitForFinished(-1);
    Step step;
    step.seconds = clock.nsecsElapsed() / 1e9;
    step.cpuSeconds = (cpuMilliseconds(RUSAGE_CHILDREN) - cpuBefore) / 1000.0;
    step.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!step.ok)
        say("  command failed: %s\n", qPrintable(command));
    return step;
}

// Serves two purposes: between steps it writes back what is pending so that the next step does not
// pay for it, and after a timed step its duration shows how much the step had left unwritten.
double syncSeconds()
{
    return shell(QStringLiteral("sync")).seconds;
}

// Reads every file of a tree once so the timed step that follows starts from warm caches.
double warmUp(const QString &root)
{
    QElapsedTimer clock;
    clock.start();
    qint64 total = 0;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            total += file.readAll().size();
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    say("  warm-up read of %s: %.1f MB in %.2f s\n", qPrintable(QFileInfo(root).fileName()),
        total / 1e6, seconds);
    return seconds;
}

bool freshCopy(const QString &from, const QString &to)
{
    // The old tree has to go first: given an existing folder as target, cp would put the copy
    // inside it, as run/original, and the run would work on stale files beside it.
    QDir(to).removeRecursively();
    const bool ok = shell(QStringLiteral("cp -a %1 %2").arg(shellQuote(from), shellQuote(to))).ok;
    // Without this the write-back of the copy would fall into the timed step that follows.
    syncSeconds();
    return ok;
}

struct Verdict
{
    // Documents that could be opened in all three trees. Those that are neither mismatches nor
    // lineEndsOnly are equal byte for byte, and missing ones are not part of this number.
    int compared = 0;
    int mismatches = 0;   // explained by nothing
    int lineEndsOnly = 0; // equal once sed's output loses its BOM and CR LF line ends
    int missing = 0;
    int changedByRun = 0;
    int changedBySed = 0;
    int strayFiles = 0; // in our tree but not in sed's: leftovers of a write
    QStringList examples;
};

// The window reads a leading byte-order mark and CR LF line ends away; sed keeps them. No
// keyword holds a CR, an LF or a U+FEFF, so doing this after the pairs equals doing it before.
QByteArray withoutBomAndCrLf(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Only the pair CR LF is turned into LF; a CR standing alone stays as it is.
    return bytes.replace("\r\n", "\n");
}

QSet<QString> allFiles(const QString &root)
{
    QSet<QString> files;
    const QDir base(root);
    // Hidden and system entries are asked for because a file left over from a write may be named
    // so that an ordinary listing skips it. Paths relative to the root allow the sets of two trees
    // to be compared directly.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(base.relativeFilePath(it.next()));
    return files;
}

// The run's tree against sed's, file by file, and both against the original.
Verdict verify(const QString &original, const QString &ours, const QString &sed)
{
    // sed's tree is the reference and must already exist, which drive() ensures by timing sed
    // before the run in the first round. All rounds start from the same original, so a sed tree
    // made in an earlier round serves just as well.
    Verdict verdict;
    const QSet<QString> theirFiles = allFiles(sed);
    const QSet<QString> ourFiles = allFiles(ours);
    for (const QString &file : ourFiles) {
        // Strays are all counted, but only the first three are named. Thanks to the short circuit
        // the counter moves only for a file that sed's tree does not have.
        if (!theirFiles.contains(file) && ++verdict.strayFiles <= 3)
            verdict.examples << QStringLiteral("stray file %1").arg(file);
    }
    const QStringList paths = listDocuments(sed);
    for (const QString &sedPath : paths) {
        const QString relative = QDir(sed).relativeFilePath(sedPath);
        QFile a(ours + QLatin1Char('/') + relative);
        QFile b(sedPath);
        QFile o(original + QLatin1Char('/') + relative);
        // A document that cannot be opened in any one of the three trees counts as missing, not
        // just one that is absent from the run's tree.
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly)
            || !o.open(QIODevice::ReadOnly)) {
            ++verdict.missing;
            continue;
        }
        const QByteArray mine = a.readAll();
        const QByteArray theirs = b.readAll();
        const QByteArray before = o.readAll();
        ++verdict.compared;
        verdict.changedByRun += mine != before;
        verdict.changedBySed += theirs != before;
        if (mine == theirs)
            continue;
        // Tried only after exact equality has failed, so lineEndsOnly holds just the pages whose
        // byte-order mark or CR LF made the difference.
        if (mine == withoutBomAndCrLf(theirs)) {
            ++verdict.lineEndsOnly;
            continue;
        }
        ++verdict.mismatches;
        // The limit covers the stray files named above as well, so the list never exceeds five
        // entries while the counters go on.
        if (verdict.examples.size() < 5) {
            int at = 0;
            // When one file is the beginning of the other, this stops at the length of the shorter
            // one, and the two sizes in the message tell the rest.
            while (at < mine.size() && at < theirs.size() && mine[at] == theirs[at])
                ++at;
            verdict.examples << QStringLiteral(
                                    "%1: first difference at byte %2 (%3 vs %4 bytes%5%6)")
                                    .arg(relative)
                                    .arg(at)
                                    .arg(mine.size())
                                    .arg(theirs.size())
                                    .arg(before.startsWith("\xEF\xBB\xBF") ? ", BOM" : "")
                                    .arg(before.contains("\r\n") ? ", CRLF" : "");
        }
    }
    return verdict;
}

struct RunResult
{
    bool ok = false;
    std::map<QString, QString> fields;
    QStringList boxes;
    double syncSeconds = 0;
    double value(const char *name) const
    {
        const auto it = fields.find(QString::fromLatin1(name));
        // -1 marks a field that the child did not print. Callers rely on it: a wallMs that is not
        // positive means that the run gave no time.
        return it == fields.end() ? -1 : it->second.toDouble();
    }
    QString text(const char *name) const
    {
        const auto it = fields.find(QString::fromLatin1(name));
        return it == fields.end() ? QString() : it->second;
    }
};

// The child keeps its run journal in a data folder of its own beside the tree, on the same
// file system, removed afterwards.
RunResult runChild(const QString &root, int timeoutSeconds, const QStringList &extra = {})
{
    QProcess child;
    // Standard output is left to be collected, since it carries the report, while errors go
    // straight through to the terminal.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A sibling of the tree, such as run-data beside run. Inside the tree its files would be seen
    // as strays by verify() and treeDifferences().
    const QString data = root + QStringLiteral("-data");
    QDir(data).removeRecursively();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                QStringList{QStringLiteral("window"), root, QStringLiteral("--timeout"),
                            QString::number(timeoutSeconds)}
                    + extra);
    // Removes the folder on either way out of the function, including the return after a failed
    // start. On the normal path that happens after the sync below, so deleting the journal is not
    // part of the measured time.
    struct RemoveData
    {
        QString data;
        ~RemoveData() { QDir(data).removeRecursively(); }
    } removeData{data};
    RunResult result;
    if (!child.waitForStarted(-1)) {
        say("  cannot start %s\n", qPrintable(QCoreApplication::applicationFilePath()));
        return result;
    }
    // No limit is set here, because the child ends its own run after --timeout. QProcess goes on
    // reading the pipe while it waits, so a long report cannot block the child.
    child.waitForFinished(-1);
    result.syncSeconds = syncSeconds();
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // Splits at the first '=', so a value may contain others. Lines without one are ignored.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString name = line.left(eq);
        const QString value = line.mid(eq + 1);
        // box may occur several times and is collected in a list. For any other name a later line
        // replaces an earlier one.
        if (name == QLatin1String("box"))
            result.boxes << value;
        else
            result.fields[name] = value;
        say("    %s\n", qPrintable(line));
    }
    result.ok = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    return result;
}

// The same job through the command line: the program's own entry, in a child process, with
// the pairs in a file.
// program empty: this build's own entry; else another build's program file.
RunResult runCommandLine(const QString &root, const QString &pairsFile,
                         const QString &program = QString())
{
    const QString entry = program.isEmpty()
                              ? shellQuote(QCoreApplication::applicationFilePath()) + " cli"
                              : shellQuote(program);
    // A journal of its own beside the tree, as the window's child has: every round starts
    // from none, and no round's undo is pushed out by the next.
    const QString data = root + QStringLiteral("-data");
    QDir(data).removeRecursively();
    // The assignment in front of the command sets the variable for that command alone, so this
    // process and later steps keep their own data folder.
    const QString line = QStringLiteral("XDG_DATA_HOME=%1 %2 --pairs %3 --recursive %4 >/dev/null")
                             .arg(shellQuote(data), entry, shellQuote(pairsFile), shellQuote(root));
    const Step step = shell(line);
    QDir(data).removeRecursively();
    RunResult result;
    result.syncSeconds = syncSeconds();
    result.ok = step.ok;
    // Uses the field names that the window child prints, so drive() can treat both kinds of run
    // alike. completed is fixed at 1, and success therefore rests on `ok`, the command's exit
    // code. Fields about the window, such as stallMaxMs, are not set and read as -1.
    result.fields[QStringLiteral("wallMs")] = QString::number(step.seconds * 1000);
    result.fields[QStringLiteral("cpuMs")] = QString::number(step.cpuSeconds * 1000);
    result.fields[QStringLiteral("completed")] = QStringLiteral("1");
    return result;
}

bool writePairsFile(const QString &path)
{
    QByteArray text;
    // One pair per line, keyword and replacement divided by a tab, in the order of kPairs because
    // that order decides the result. The last line ends right after its tab, which stands for the
    // empty replacement.
    for (const Pair &pair : kPairs)
        text += QByteArray(pair.keyword) + '\t' + pair.replacement + '\n';
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QString sedCommand(const QString &root)
{
    // Names are passed with zero bytes between them, so blanks in a path do no harm, and up to two
    // sed processes work side by side.
    QString command = QStringLiteral("find %1 -name '*.html' -print0 | xargs -0 -P2 sed -i")
                          .arg(shellQuote(root));
    // sed applies its expressions to a line in the order given, so the chained pairs come out as a
    // run in the same order would produce them. The text goes in unescaped: a new pair holding a
    // slash would end the expression early, and an & in a replacement would insert the match.
    for (const Pair &pair : kPairs)
        command += QStringLiteral(" -e %1").arg(shellQuote(
            QStringLiteral("s/%1/%2/g")
                .arg(QString::fromUtf8(pair.keyword), QString::fromUtf8(pair.replacement))));
    return command;
}

bool parseOptions(const QStringList &args, int from, Options *options)
{
    for (int i = from; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        // An option that needs a value but comes last matches none of the branches and ends in the
        // final else, so it is reported like an unknown one.
        const bool hasValue = i + 1 < args.size();
        bool ok = true;
        if (arg == QLatin1String("--docs") && hasValue)
            options->documents = args.at(++i).toInt(&ok);
        else if (arg == QLatin1String("--size") && hasValue)
            options->bytes = args.at(++i).toInt(&ok);
        else if (arg == QLatin1String("--repeat") && hasValue)
            options->repeats = args.at(++i).toInt(&ok);
        else if (arg == QLatin1String("--timeout") && hasValue)
            options->timeoutSeconds = args.at(++i).toInt(&ok);
        else if (arg == QLatin1String("--cp-target") && hasValue)
            options->cpTarget = args.at(++i).toDouble(&ok);
        else if (arg == QLatin1String("--base") && hasValue)
            options->base = args.at(++i);
        else if (arg == QLatin1String("--peer") && hasValue)
            options->peer = args.at(++i);
        else if (arg == QLatin1String("--cli"))
            options->commandLine = true;
        else if (arg == QLatin1String("--run-only"))
            options->runOnly = true;
        else if (arg == QLatin1String("--keep"))
            options->keep = true;
        else if (arg == QLatin1String("--journal"))
            options->journal = true;
        else if (arg == QLatin1String("--match-percent") && hasValue)
            options->matchPercent = args.at(++i).toInt(&ok);
        else
            ok = false;
        if (!ok) {
            say("unknown or malformed option: %s\n", qPrintable(arg));
            return false;
        }
    }
    // The later code builds on these bounds: the summary divides by the number of documents, and
    // at least one round is needed to have anything to report. A false from here prints no message
    // of its own; main() follows with the usage text.
    return options->documents > 0 && options->bytes > 2048 && options->repeats > 0;
}

int generateOnly(const QString &root, const Options &options)
{
    Site site;
    QElapsedTimer clock;
    clock.start();
    if (!generateSite(root, options.documents, options.bytes, &site, options.matchPercent))
        return 1;
    say("generated %d documents, %.1f MB, %d folders in %.1f s under %s\n", site.documents,
        site.bytes / 1e6, site.folders, clock.nsecsElapsed() / 1e9, qPrintable(root));
    return 0;
}

// A fresh folder for the trees under --base (or the system's temporary folder), kept with
// --keep; says the machine's cores and load first, since every figure depends on them.
std::unique_ptr<QTemporaryDir> workFolder(const Options &options)
{
    say("cores: QThread::idealThreadCount() = %d; load average %s\n", QThread::idealThreadCount(),
        loadAverage().constData());
    const QString base = options.base.isEmpty() ? QDir::tempPath() : options.base;
    // The folder lives as long as the returned pointer, so the caller must hold it until the last
    // tree has been used. Its destructor then deletes the trees unless --keep is given. A null
    // result means that no folder could be made.
    auto temp = std::make_unique<QTemporaryDir>(base + QStringLiteral("/bench_run-XXXXXX"));
    temp->setAutoRemove(!options.keep);
    if (!temp->isValid()) {
        say("cannot create a temporary folder\n");
        return nullptr;
    }
    return temp;
}

// Generates one original that is never changed, then has the run, sed and cp work on copies of it
// round by round. Times are judged by the median of ratios taken within a round, so a load that
// slows a whole round largely cancels out. Returns 1 when the setup fails and 2 when a run did not
// complete or a document differs from sed's. A missed speed target is printed but does not change
// the exit code.
int drive(const Options &options)
{
    say("bench_run: %d documents of about %d bytes, %d run(s)%s\n", options.documents,
        options.bytes, options.repeats, options.runOnly ? ", run only" : "");
    const std::unique_ptr<QTemporaryDir> temp = workFolder(options);
    if (!temp)
        return 1;
    const QString original = temp->filePath(QStringLiteral("original"));
    const QString runTree = temp->filePath(QStringLiteral("run"));
    const QString sedTree = temp->filePath(QStringLiteral("sed"));
    const QString cpTree = temp->filePath(QStringLiteral("cp"));

    Site site;
    QElapsedTimer clock;
    clock.start();
    if (!generateSite(original, options.documents, options.bytes, &site))
        return 1;
    say("\nsite: %d documents, %.1f MB (%.1f KB each on average), %d folders, %d with a BOM, "
        "%d with CRLF; generated in %.1f s under %s\n",
        site.documents, site.bytes / 1e6, site.bytes / 1024.0 / site.documents, site.folders,
        site.documentsWithBom, site.documentsWithCrlf, clock.nsecsElapsed() / 1e9,
        qPrintable(original));
    say("pairs (keyword -> replacement: occurrences in the original site):\n");
    for (int k = 0; k < kPairCount; ++k)
        say("  %2d  %s -> %s: %lld\n", k + 1, kPairs[k].keyword, kPairs[k].replacement,
            site.keywordCounts[size_t(k)]);
    syncSeconds();
    say("caches: nothing is dropped; every timed step starts after `sync` and a full read of "
        "its input tree, so all of them see warm caches. `+sync` is the time of a `sync` "
        "right after the step (what is left to write back).\n");

    const QString sedLine = sedCommand(sedTree);
    const QString cpLine
        = QStringLiteral("cp -r %1 %2").arg(shellQuote(original), shellQuote(cpTree));
    std::vector<Step> seds;
    std::vector<Step> cps;
    std::vector<double> sedSyncs;
    std::vector<double> cpSyncs;
    // sed changes files in place, so each timing needs a fresh copy. The edited tree is left
    // standing because verify() compares the run with it.
    auto timeSed = [&] {
        say("\n[sed] %s\n", qPrintable(sedLine));
        freshCopy(original, sedTree);
        warmUp(sedTree);
        say("  load average %s\n", loadAverage().constData());
        seds.push_back(shell(sedLine));
        sedSyncs.push_back(syncSeconds());
        say("  sed: %.2f s (+sync %.2f s), CPU %.2f s\n", seds.back().seconds, sedSyncs.back(),
            seds.back().cpuSeconds);
    };
    auto timeCp = [&] {
        say("\n[cp] %s\n", qPrintable(cpLine));
        // With the folder still there, cp would copy into it instead of creating it.
        QDir(cpTree).removeRecursively();
        // cp reads the original, so that is the tree to bring into the cache.
        warmUp(original);
        say("  load average %s\n", loadAverage().constData());
        cps.push_back(shell(cpLine));
        cpSyncs.push_back(syncSeconds());
        say("  cp -r: %.2f s (+sync %.2f s), CPU %.2f s\n", cps.back().seconds, cpSyncs.back(),
            cps.back().cpuSeconds);
        QDir(cpTree).removeRecursively();
    };

    std::vector<RunResult> runs;
    std::vector<double> walls;
    std::vector<double> peaks;
    std::vector<double> stalls;
    std::vector<double> stalls99;
    std::vector<double> cpus;
    int totalMismatches = 0;
    int totalLineEndsOnly = 0;
    bool allCompleted = true;
    std::vector<double> sedRatios;
    std::vector<double> cpRatios;
    std::vector<double> peerWalls;
    std::vector<double> peerRatios;
    std::vector<double> peerCpus;
    std::vector<double> peerCpuRatios; // processor time: less sensitive to other programs' load
    const QString pairsFile = temp->filePath(QStringLiteral("pairs.txt"));
    if (options.commandLine && !writePairsFile(pairsFile))
        return 1;
    // Works in the same folder as this build's run and replaces its contents. It may therefore be
    // called before the run's fresh copy or after verify(), but not in between.
    const auto timePeer = [&]() -> bool {
        say("\n[peer] %s %s\n", qPrintable(options.peer), qPrintable(runTree));
        if (!freshCopy(original, runTree))
            return false;
        warmUp(runTree);
        const RunResult peer = runCommandLine(runTree, pairsFile, options.peer);
        peerWalls.push_back(peer.value("wallMs") / 1000);
        peerCpus.push_back(peer.value("cpuMs") / 1000);
        say("  peer: %s, %.2f s, load average %s\n", peer.ok ? "completed" : "FAILED",
            peerWalls.back(), loadAverage().constData());
        return peer.ok;
    };
    for (int r = 1; r <= options.repeats; ++r) {
        const bool peerFirst = !options.peer.isEmpty() && r % 2 == 0;
        if (peerFirst && !timePeer())
            return 1;
        // The peers run in the same rounds, in rotating order, so load that comes and goes
        // falls on all of them; the first round starts with sed, whose tree the check needs.
        const int firstStep = (r - 1) % 3;
        // Remembered so that a ratio is formed only when both sed and cp were timed in this very
        // round. With --run-only neither grows and no ratio is taken.
        const size_t sedsBefore = seds.size();
        const size_t cpsBefore = cps.size();
        if (!options.runOnly && firstStep == 0) {
            timeSed();
            timeCp();
        } else if (!options.runOnly && firstStep == 1) {
            timeCp();
        }
        say("\n[run %d/%d] %s window %s\n", r, options.repeats,
            qPrintable(QCoreApplication::applicationFilePath()), qPrintable(runTree));
        if (!freshCopy(original, runTree))
            return 1;
        warmUp(runTree);
        say("  load average %s\n", loadAverage().constData());
        RunResult run = options.commandLine ? runCommandLine(runTree, pairsFile)
                                            : runChild(runTree, options.timeoutSeconds);
        const bool completed = run.ok && run.value("completed") == 1;
        allCompleted = allCompleted && completed;
        say("  run: %s, %.2f s (+sync %.2f s), peak %.1f MB, load average %s\n",
            completed ? "completed" : "DID NOT COMPLETE", run.value("wallMs") / 1000,
            run.syncSeconds, run.value("hwmKb") / 1024, loadAverage().constData());
        if (!run.boxes.isEmpty())
            say("  warning boxes: %d (see box= above)\n", run.boxes.size());
        // These lists are filled together, so once `walls` is known not to be empty, the others
        // can be used without a check as well.
        if (completed) {
            walls.push_back(run.value("wallMs") / 1000);
            peaks.push_back(run.value("hwmKb") / 1024);
            stalls.push_back(run.value("stallMaxMs"));
            stalls99.push_back(run.value("stallP99Ms"));
            cpus.push_back(run.value("cpuMs") / 1000);
        }
        // Depends on whether there is a time, not on `completed`, so a run that ended badly is
        // still compared and its differences are shown.
        if (!options.runOnly && run.fields.count(QStringLiteral("wallMs"))) {
            const Verdict v = verify(original, runTree, sedTree);
            say("  verify against sed: %d compared, %d mismatches, %d missing, %d stray files; "
                "changed by the run %d, by sed %d\n",
                v.compared, v.mismatches, v.missing, v.strayFiles, v.changedByRun, v.changedBySed);
            for (const QString &example : v.examples)
                say("    %s\n", qPrintable(example));
            // A missing or stray file weighs as much as a wrong one. Differences in line ends are
            // kept apart and do not count against the run.
            totalMismatches += v.mismatches + v.missing + v.strayFiles;
            totalLineEndsOnly += v.lineEndsOnly;
        }
        runs.push_back(run);
        if (!options.runOnly && firstStep == 1)
            timeSed();
        else if (!options.runOnly && firstStep == 2) {
            timeSed();
            timeCp();
        }
        if (!options.peer.isEmpty() && !peerFirst && !timePeer())
            return 1;
        if (completed && !options.peer.isEmpty()) {
            // Below 1 means that this build was faster: 1.8 s against 2.0 s gives 0.9. The last
            // entry of peerWalls is from this round, as timePeer has run once by now in either
            // order.
            peerRatios.push_back(run.value("wallMs") / 1000 / peerWalls.back());
            peerCpuRatios.push_back(run.value("cpuMs") / 1000 / peerCpus.back());
        }
        if (completed && seds.size() > sedsBefore && cps.size() > cpsBefore) {
            sedRatios.push_back(run.value("wallMs") / 1000 / seds.back().seconds);
            cpRatios.push_back(run.value("wallMs") / 1000 / cps.back().seconds);
        }
    }
    QDir(runTree).removeRecursively();
    Step sed;
    Step cp;
    double sedSync = 0;
    double cpSync = 0;
    if (!options.runOnly) {
        // Hides the outer list of the same name, which holds the times of the runs and is still
        // needed below. This one is used for sed and then, after clear(), for cp.
        std::vector<double> walls;
        for (const Step &step : seds)
            walls.push_back(step.seconds);
        sed.seconds = median(walls);
        walls.clear();
        for (const Step &step : cps)
            walls.push_back(step.seconds);
        cp.seconds = median(walls);
        // Processor time is that of the last round, unlike the wall and sync times, which are
        // medians.
        sed.cpuSeconds = seds.back().cpuSeconds;
        cp.cpuSeconds = cps.back().cpuSeconds;
        sedSync = median(sedSyncs);
        cpSync = median(cpSyncs);
    }

    const double mb = site.bytes / 1e6;
    say("\n== summary: %d documents, %.1f MB, load average now %s ==\n", site.documents, mb,
        loadAverage().constData());
    say("| step | wall s | +sync s | files/s | MB/s | CPU s (GUI thread) | peak MB | longest stall "
        "ms | "
        "p99 stall ms | Rep threads alive (max) |\n");
    say("|---|---|---|---|---|---|---|---|---|---|\n");
    for (size_t i = 0; i < runs.size(); ++i) {
        const RunResult &run = runs[i];
        const double wall = run.value("wallMs") / 1000;
        // A run without wallMs has -1 / 1000 here, so this catches it before the divisions below.
        if (wall <= 0) {
            say("| run %zu | did not complete | | | | | | | | |\n", i + 1);
            continue;
        }
        say("| run %zu | %.2f | %.2f | %.0f | %.1f | %.2f (%.2f) | %.1f | %.1f | %.2f | %.0f |\n",
            i + 1, wall, run.syncSeconds, site.documents / wall, mb / wall,
            run.value("cpuMs") / 1000, run.value("guiCpuMs") / 1000, run.value("hwmKb") / 1024,
            run.value("stallMaxMs"), run.value("stallP99Ms"), run.value("workersMaxSeen"));
    }
    if (!options.runOnly) {
        say("| sed -i (xargs -P2), median | %.2f | %.2f | %.0f | %.1f | %.2f | | | | |\n",
            sed.seconds, sedSync, site.documents / sed.seconds, mb / sed.seconds, sed.cpuSeconds);
        say("| cp -r, median | %.2f | %.2f | %.0f | %.1f | %.2f | | | | |\n", cp.seconds, cpSync,
            site.documents / cp.seconds, mb / cp.seconds, cp.cpuSeconds);
    }
    // min_element, max_element and the medians below need at least one value, hence the early
    // return.
    if (walls.empty()) {
        say("no run completed\n");
        return 2;
    }
    const double best = *std::min_element(walls.begin(), walls.end());
    const double mid = median(walls);
    const double peak = *std::max_element(peaks.begin(), peaks.end());
    const double stall = *std::max_element(stalls.begin(), stalls.end());
    say("\nrun: best %.2f s, median %.2f s of %zu completed; worst peak %.1f MB; worst stall "
        "%.1f ms (p99 %.2f ms)\n",
        best, mid, walls.size(), peak, stall, *std::max_element(stalls99.begin(), stalls99.end()));

    // Speed means nothing when the documents came out wrong.
    const bool correct = allCompleted && totalMismatches == 0;
    // A target can be met, missed or not judged at all. One wrong document or one incomplete run
    // in any round withholds the speed verdicts.
    const auto verdict = [correct](bool met) {
        return !correct ? "not judged, the output is wrong" : met ? "met" : "MISSED";
    };
    say("targets (speed judged on the median run):\n");
    if (!options.runOnly) {
        say("  output equals sed's:  %d mismatching documents over all runs -> %s (besides, %d "
            "differ only by the dropped BOM / CR LF)\n",
            totalMismatches, totalMismatches == 0 ? "met" : "MISSED", totalLineEndsOnly);
        // A run of 3.5 s in a round where sed took 10 s counts as 0.35 and meets the target of
        // 0.4. Each round contributes its own ratio, and the median is taken over those.
        const double sedRatio = median(sedRatios);
        const double cpRatio = median(cpRatios);
        say("  run <= 0.4 x sed:     median of the rounds' ratios %.2f x -> %s\n", sedRatio,
            verdict(sedRatio <= 0.4));
        say("  run <= %.1f x cp -r:   median of the rounds' ratios %.2f x -> %s\n",
            options.cpTarget, cpRatio, verdict(cpRatio <= options.cpTarget));
    }
    if (!peerRatios.empty())
        say("  against the peer:     median %.2f s vs %.2f s, median of the rounds' ratios "
            "%.3f x (min %.3f, max %.3f)\n",
            mid, median(peerWalls), median(peerRatios),
            *std::min_element(peerRatios.begin(), peerRatios.end()),
            *std::max_element(peerRatios.begin(), peerRatios.end()));
    if (!peerCpuRatios.empty())
        say("  peer by CPU time:     median %.2f s vs %.2f s, median of the rounds' ratios "
            "%.3f x (min %.3f, max %.3f)\n",
            median(cpus), median(peerCpus), median(peerCpuRatios),
            *std::min_element(peerCpuRatios.begin(), peerCpuRatios.end()),
            *std::max_element(peerCpuRatios.begin(), peerCpuRatios.end()));
    say("  peak memory < 200 MB: %.1f MB -> %s\n", peak, verdict(peak < 200));
    say("  no stall > 100 ms:    %.1f ms -> %s\n", stall, verdict(stall <= 100));
    say("  every run completed:  %s\n", allCompleted ? "yes" : "NO");
    // Other builds share the cores, so CPU time says more than wall time about the work.
    say("CPU time, less sensitive to the load: run best %.2f s, median %.2f s",
        *std::min_element(cpus.begin(), cpus.end()), median(cpus));
    if (!options.runOnly)
        say("; sed %.2f s; cp -r %.2f s", sed.cpuSeconds, cp.cpuSeconds);
    say("\n");
    if (options.keep)
        say("trees kept under %s\n", qPrintable(temp->path()));
    return correct ? 0 : 2;
}

// Whether two trees hold the same documents byte for byte, and nothing else.
int treeDifferences(const QString &a, const QString &b)
{
    const QSet<QString> aFiles = allFiles(a);
    const QSet<QString> bFiles = allFiles(b);
    // A file that exists on one side only counts once, so a renamed file counts as two. Folders
    // themselves are not compared, because allFiles lists files alone.
    int differences = int((aFiles - bFiles).size() + (bFiles - aFiles).size());
    for (const QString &file : aFiles) {
        if (!bFiles.contains(file))
            continue;
        QFile x(a + QLatin1Char('/') + file);
        QFile y(b + QLatin1Char('/') + file);
        // A file that cannot be read counts as different, so an access problem cannot pass for a
        // successful undo.
        if (!x.open(QIODevice::ReadOnly) || !y.open(QIODevice::ReadOnly)
            || x.readAll() != y.readAll())
            ++differences;
    }
    return differences;
}

// The run with and without its journal in the same rounds, in alternating order; the undo
// of every journaled run, checked against the original tree.
int driveJournal(const Options &options)
{
    // Zero percent also counts as marked, as only a negative value stands for the ordinary site.
    // The choice has to be the same for the site and for the pairs given to the child, otherwise
    // nothing would match.
    const bool marked = options.matchPercent >= 0;
    say("bench_run --journal: %d documents of about %d bytes, %d round(s), %s\n", options.documents,
        options.bytes, options.repeats,
        marked ? qPrintable(QStringLiteral("%1 % of the pages match").arg(options.matchPercent))
               : "every page changed by the 20 site pairs");
    const std::unique_ptr<QTemporaryDir> temp = workFolder(options);
    if (!temp)
        return 1;
    const QString original = temp->filePath(QStringLiteral("original"));
    const QString runTree = temp->filePath(QStringLiteral("run"));
    Site site;
    if (!generateSite(original, options.documents, options.bytes, &site,
                      marked ? options.matchPercent : -1))
        return 1;
    say("site: %d documents, %.1f MB under %s; journal beside the tree (same file system)\n",
        site.documents, site.bytes / 1e6, qPrintable(original));

    std::vector<double> without, with, ratios, undos, undoRatios, journalMb;
    int undoDifferences = 0;
    bool allCompleted = true;
    // Ticks every 5 ms instead of 1 ms wake the GUI thread a fifth as often. This comparison
    // prints no stall summary, so the finer steps are not needed.
    QStringList common{QStringLiteral("--probe-ms"), QStringLiteral("5")};
    if (marked)
        common << QStringLiteral("--marker-pairs");
    for (int r = 1; r <= options.repeats; ++r) {
        // Both stay at -1 until their run has completed, which is how the code after the inner
        // loop tells which figures this round can supply.
        double wallOff = -1;
        double wallOn = -1;
        for (int step = 0; step < 2; ++step) {
            // In odd rounds the run without the journal goes first, in even rounds the one with
            // it. For r = 1 and step 0 this is true == false, hence not journaled.
            const bool journaled = (step == 0) == (r % 2 == 0);
            say("\n[round %d/%d, %s]\n", r, options.repeats,
                journaled ? "with journal, then undo" : "without journal");
            if (!freshCopy(original, runTree))
                return 1;
            warmUp(runTree);
            const RunResult run
                = runChild(runTree, options.timeoutSeconds,
                           common
                               + QStringList{journaled ? QStringLiteral("--undo")
                                                       : QStringLiteral("--no-journal")});
            const bool completed = run.ok && run.value("completed") == 1;
            allCompleted = allCompleted && completed;
            if (!completed)
                continue;
            (journaled ? wallOn : wallOff) = run.value("wallMs") / 1000;
            if (journaled) {
                undos.push_back(run.value("undoMs") / 1000);
                journalMb.push_back(run.value("journalBytes") / 1e6);
                undoRatios.push_back(undos.back() / wallOn);
                // The child has already undone its run when it exits, so the tree must equal the
                // original byte for byte, including the byte-order marks and CR LF line ends of
                // the ordinary site.
                const int differences = treeDifferences(original, runTree);
                undoDifferences += differences;
                say("  after the undo: %d documents differ from the original\n", differences);
            }
        }
        if (wallOff > 0)
            without.push_back(wallOff);
        if (wallOn > 0)
            with.push_back(wallOn);
        // A ratio needs both halves of the same round. If one of them failed, the other still
        // enters its own median but gives no ratio.
        if (wallOff > 0 && wallOn > 0)
            ratios.push_back(wallOn / wallOff);
    }
    QDir(runTree).removeRecursively();
    // One ratio implies a completed run of each kind and thus an undo as well, so this single test
    // covers the medians below.
    if (ratios.empty()) {
        say("no round completed\n");
        return 2;
    }
    // The journal may cost 5 % when most pages are merely read, and 30 % when every page is
    // changed.
    const double target = marked ? 1.05 : 1.3;
    say("\n== summary: %d documents, %.1f MB, %s, load average now %s ==\n", site.documents,
        site.bytes / 1e6,
        marked ? qPrintable(QStringLiteral("%1 % matching").arg(options.matchPercent))
               : "every page changed",
        loadAverage().constData());
    say("| | median s | runs |\n|---|---|---|\n");
    say("| run without journal | %.2f | %zu |\n", median(without), without.size());
    say("| run with journal | %.2f | %zu |\n", median(with), with.size());
    say("| undo of the journaled run | %.2f | %zu |\n", median(undos), undos.size());
    say("with / without, median of the rounds' ratios: %.3f x (target <= %.2f) -> %s\n",
        median(ratios), target, median(ratios) <= target ? "met" : "MISSED");
    say("undo / its run, median: %.2f x (target <= 1) -> %s\n", median(undoRatios),
        median(undoRatios) <= 1 ? "met" : "MISSED");
    say("journal size: %.1f MB (site %.1f MB)\n", median(journalMb), site.bytes / 1e6);
    say("every undo gave the original tree back: %s (%d differences)\n",
        undoDifferences == 0 ? "yes" : "NO", undoDifferences);
    say("every run completed: %s\n", allCompleted ? "yes" : "NO");
    // As in drive(), correctness alone sets the exit code. A missed time target is only reported.
    return allCompleted && undoDifferences == 0 ? 0 : 2;
}

} // namespace

int main(int argc, char **argv)
{
    // Handled before any application object exists, since a process may have only one and
    // CommandLine::run is called as if from a main() of its own.
    if (argc >= 2 && std::strcmp(argv[1], "cli") == 0) {
        // The program's command line, as its main() would run it.
        std::vector<char *> args{argv[0]};
        // Drops the word cli and keeps the program name: bench_run cli --pairs FILE becomes
        // bench_run --pairs FILE.
        args.insert(args.end(), argv + 2, argv + argc);
        return CommandLine::run(int(args.size()), args.data());
    }
    // Also ahead of the QCoreApplication below, because runWindow creates a QApplication itself.
    if (argc >= 3 && std::strcmp(argv[1], "window") == 0) {
        int timeout = 900;
        int probeMs = 1;
        WindowFlags flags;
        for (int i = 3; i < argc; ++i) {
            if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc)
                timeout = std::atoi(argv[++i]);
            else if (std::strcmp(argv[i], "--probe-ms") == 0 && i + 1 < argc)
                probeMs = qMax(1, std::atoi(argv[++i]));
            else if (std::strcmp(argv[i], "--no-journal") == 0)
                flags.noJournal = true;
            else if (std::strcmp(argv[i], "--undo") == 0)
                flags.undoAfter = true;
            else if (std::strcmp(argv[i], "--marker-pairs") == 0)
                flags.markerPairs = true;
        }
        return runWindow(argc, argv, QString::fromLocal8Bit(argv[2]), timeout, probeMs, flags);
    }

    // Needed from here on by arguments() and by applicationFilePath(), through which the driver
    // starts this same program again as its child.
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    Options options;
    if (args.size() == 3 && args.at(1) == QLatin1String("pairs"))
        return writePairsFile(args.at(2)) ? 0 : 1;
    if (args.size() >= 3 && args.at(1) == QLatin1String("generate")) {
        // Options begin after the folder, at index 3. In the driver modes they begin at index 1.
        if (!parseOptions(args, 3, &options))
            return 1;
        return generateOnly(args.at(2), options);
    }
    if (!parseOptions(args, 1, &options)) {
        say("usage: bench_run [--docs N] [--size BYTES] [--repeat R] [--timeout SECONDS] "
            "[--run-only] [--keep] [--base DIR] [--cp-target RATIO] [--cli]\n"
            "       bench_run --journal [--match-percent P] [--docs N] [--size BYTES] "
            "[--repeat R] [--base DIR]\n"
            "       bench_run generate DIR [--docs N] [--size BYTES]\n"
            "       bench_run window DIR [--timeout SECONDS] [--probe-ms MS]\n");
        return 1;
    }
    // --journal decides first, so options that only drive() looks at, such as --cli or --run-only,
    // have no effect together with it.
    return options.journal ? driveJournal(options) : drive(options);
}
