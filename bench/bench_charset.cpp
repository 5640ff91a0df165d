// Pages in a legacy charset: their speed through the engine next to a UTF-8 page, and how
// far the charset detector can be trusted on pages that declare nothing.
//
//   bench_charset [--mb 10] [--repeats 7]   speed, with iconv | sed | iconv alongside
//   bench_charset --detector [--pages 200]  detector answers by amount of non-ASCII text
//   bench_charset --to-utf8 [--mb 10] [--repeats 7]
//                                           a GBK page converted to UTF-8, file to file, with
//                                           iconv followed by sed for the meta line alongside
#include "rewrite/document.h"
#include "stats.h"
#include "text/charset.h"
#include "text/engine.h"
#include "text/replace.h"
#include "textgen.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextCodec>

#include <uchardet/uchardet.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

// One list serves four uses, so they stay in step: generatePage() plants its keywords, the engine
// replaces them, speed() writes them out as the sed script, and speed() also applies them one
// after another to get the expected text. Order therefore matters as soon as a replacement
// contains the keyword of a later pair. Keywords range from 2 bytes ("Zq") to 60 (the welcome
// sentence, 20 characters of three bytes).
PairList benchPairs()
{
    const char *const pairs[][2] = {
        {"Zq", "zq"},
        {"Qx9", "qx"},
        {"旧版", "新版"},
        {"站长", "管理员"},
        {"备案号", "ICP"},
        {"客服", "客户服务"},
        {"热线", "电话"},
        {"首页", "主页"},
        {"联系我们", "联系"},
        {"友情链接", "合作伙伴"},
        {"<div class=\"Footer-Links\">", "<nav class=\"footer\">"},
        {"欢迎光临本公司官方网站，我们竭诚为您服务", "欢迎访问"},
        {"Powered by OldCMS Version 3.2.1", "Powered by NewCMS"},
        {"地址：北京市朝阳区某某路一号院二号楼", "地址：北京市海淀区某某路三号"},
    };
    PairList list;
    for (const auto &pair : pairs)
        list.append(qMakePair(QString::fromUtf8(pair[0]), QString::fromUtf8(pair[1])));
    return list;
}

// A company page in UTF-8: markup, English words and Chinese text on lines, CR LF line
// ends, the keywords planted now and then. Its Chinese is all within GBK.
QByteArray generatePage(qint64 bytes, const QByteArray &charset)
{
    // The seed is fixed, so the same arguments give the same page from one run to the next and
    // timings can be compared between runs.
    QRandomGenerator random(20240611);
    const PairList planted = benchPairs();
    QByteArray doc;
    // The loop stops at the first line that reaches bytes, so the page ends a little above the
    // requested size; the extra 512 bytes leave room for that last line and the closing tags.
    // Sizes are cast to int, which keeps a page below 2 GiB.
    doc.reserve(int(bytes + 512));
    // The declared label is written exactly as passed in. conversion() searches for the literal
    // text charset="gb2312", so the quoting here and the patterns there have to change together.
    doc += "<!DOCTYPE html>\r\n<html>\r\n<head><meta charset=\"" + charset
           + "\"><title>页面</title></head>\r\n<body>\r\n";
    auto word = [&] { return randomWord(random); };
    auto chinese = [&] { return randomChinese(random); };
    while (doc.size() < bytes) {
        QByteArray line;
        switch (random.bounded(4)) {
        case 0:
            line = "<div class=\"" + word() + "\"><p>" + chinese() + " " + word() + chinese()
                   + "</p></div>";
            break;
        case 1:
            line = "<a href=\"/" + word() + ".html\" title=\"" + chinese() + "\">" + chinese()
                   + "</a>";
            break;
        case 2:
            line = "    <p>" + chinese() + chinese() + chinese() + "</p>";
            break;
        default:
            line = "<td>" + word() + "</td><td>" + chinese() + "</td>";
            break;
        }
        // bounded(100) gives 0 to 99, so about 9 lines in 100 receive one keyword. The remaining
        // lines hold a keyword only if the random text happens to form one.
        if (random.bounded(100) < 9) {
            const QByteArray key = planted.at(int(random.bounded(planted.size()))).first.toUtf8();
            int at = int(random.bounded(line.size()));
            // The insertion point is a byte offset and may fall inside a multi-byte character.
            // Continuation bytes have the form 10xxxxxx, so the loop moves on to the next
            // character start: landing on A1 in E9 A1 B5 moves two bytes ahead. Otherwise the
            // planted keyword would split the character, and the conversion to GBK would no longer
            // get valid UTF-8.
            while (at < line.size() && (uchar(line.at(at)) & 0xC0) == 0x80)
                ++at;
            line = line.left(at) + key + line.mid(at);
        }
        doc += line + "\r\n";
    }
    doc += "</body>\r\n</html>\r\n";
    return doc;
}

// Gathers output in memory, so no disk time enters the engine figures. It stands either directly
// behind the engine or behind the encoding sink, and its take() accepts every piece, so it is not
// what ends a run early.
class Collect : public Replace::Sink
{
public:
    QByteArray out;
    bool take(const char *data, qsizetype size) override
    {
        out.append(data, int(size));
        return true;
    }
};

// Processor time of this thread: the machine is shared, and time waiting for a core is not
// the code's.
double threadSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

// Processor time of the finished child processes.
double childSeconds()
{
    // The figure is the running total over children already waited for, so callers subtract a
    // reading taken before the command. QProcess::execute() waits for bash and bash waits for its
    // pipeline, which brings iconv and sed into the difference.
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Seconds for one pipeline() call. The first four are processor time of the calling thread, with
// decide + toUtf8 + engine equal to total; wall is elapsed time. A refused page returns early and
// leaves the later fields as they were, so the numbers count only when the returned page is not
// empty.
struct Stages
{
    double decide = 0, toUtf8 = 0, engine = 0, total = 0, wall = 0;
};

// One document the way the worker takes it: decide, to UTF-8 for a legacy page, line ends,
// the engine and, for a legacy page, the encoding sink. Empty on any refusal.
QByteArray pipeline(const QByteArray &page, const PairList &pairs, Stages *stages)
{
    QElapsedTimer timer;
    timer.start();
    const double start = threadSeconds();
    Charset::Decision decision = Charset::decide(page.constData(), page.size());
    stages->decide = threadSeconds() - start;
    QByteArray text;
    if (decision.kind == Charset::Kind::Legacy) {
        QString reason;
        if (!Charset::toUtf8(decision, page.constData(), page.size(), &text, &reason))
            return QByteArray();
    } else if (decision.kind == Charset::Kind::Utf8) {
        text = page;
        // The assignment only shares the page's buffer; detach() forces the real copy here, so its
        // cost falls into the toUtf8 stage, which speed() reports as the copy into fresh memory.
        // Without it the copy would happen at the first write to text and be charged to the
        // engine.
        text.detach();
    } else {
        return QByteArray();
    }
    stages->toUtf8 = threadSeconds() - start - stages->decide;
    Replace::normaliseLineEnds(text);
    Collect collect;
    // Replacements can be longer than their keywords, as with 客服 becoming 客户服务. The spare eighth
    // is meant to keep the buffer from being reallocated while the engine is being timed.
    collect.out.reserve(page.size() + page.size() / 8);
    // The engine is built from the pairs on each call, so its set-up cost is part of the engine
    // stage and is not spread over the repeats.
    Replace::Engine engine(pairs);
    if (decision.kind == Charset::Kind::Legacy) {
        // For a legacy page the data flows from the engine through the encoding sink into collect.
        // finish() comes after the last piece, and its result is checked as well, so output that
        // could not be completed is not returned as a page.
        Charset::EncodingSink sink(decision, collect);
        if (!engine.run(text.constData(), text.size(), sink) || !sink.finish())
            return QByteArray();
    } else if (!engine.run(text.constData(), text.size(), collect)) {
        return QByteArray();
    }
    stages->total = threadSeconds() - start;
    stages->wall = timer.nsecsElapsed() / 1e9;
    // What is left after the first two stages: line ends, building the engine, the replacing
    // itself and, for a legacy page, encoding back into its charset.
    stages->engine = stages->total - stages->decide - stages->toUtf8;
    return collect.out;
}

// Times the same work on a UTF-8 page, on a GBK page and through the shell peer, then compares the
// outputs byte for byte. The later loops time single parts alone, to show where the GBK page
// spends its time. The return value is 0 only if both comparisons hold, so a fast but wrong result
// still fails the run.
int speed(int megabytes, int repeats)
{
    const PairList pairs = benchPairs();
    QTextCodec *gbk = QTextCodec::codecForName("GB18030");
    const qint64 bytes = qint64(megabytes) << 20;
    const QByteArray utf8Page = generatePage(bytes, "utf-8");
    // The same kind of page, as large in GBK: its Chinese takes two bytes instead of three.
    const QByteArray gbkPage
        = gbk->fromUnicode(QString::fromUtf8(generatePage(bytes * 4 / 3, "gb2312")));

    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.html"));
    const QString out = dir.filePath(QStringLiteral("out.html"));
    QByteArray script;
    for (const auto &pair : pairs)
        script += sedExpression(pair.first, pair.second) + '\n';
    {
        // The inner block closes both files before the peer runs; until then part of their
        // contents could still sit in QFile's buffers, out of sight of iconv and sed.
        QFile file(in);
        if (!file.open(QIODevice::WriteOnly) || file.write(gbkPage) != gbkPage.size())
            return 1;
        QFile sed(dir.filePath(QStringLiteral("pairs.sed")));
        if (!sed.open(QIODevice::WriteOnly) || sed.write(script) != script.size())
            return 1;
    }
    // The peer: convert, replace and convert back, CR LF kept as sed keeps it.
    const QString peer = QStringLiteral("iconv -f GB18030 -t UTF-8 '%1' | LC_ALL=C sed -f '%2' "
                                        "| iconv -f UTF-8 -t GB18030 > '%3'")
                             .arg(in, dir.filePath(QStringLiteral("pairs.sed")), out);

    std::vector<double> utf8Cpu, utf8Wall, gbkCpu, gbkWall, peerCpu, peerWall, decideT, toUtf8T,
        engineT, utf8Engine, copyT;
    QByteArray utf8Out, gbkOut;
    for (int r = 0; r < repeats; ++r) {
        // The three measurements take turns within a round, so a slow spell of the machine touches
        // them alike instead of falling on one. The outputs are overwritten each round, and the
        // last ones are compared after the loop.
        Stages s;
        utf8Out = pipeline(utf8Page, pairs, &s);
        utf8Cpu.push_back(s.total);
        utf8Wall.push_back(s.wall);
        utf8Engine.push_back(s.engine);
        copyT.push_back(s.toUtf8); // the UTF-8 page copied into fresh memory
        gbkOut = pipeline(gbkPage, pairs, &s);
        gbkCpu.push_back(s.total);
        gbkWall.push_back(s.wall);
        decideT.push_back(s.decide);
        toUtf8T.push_back(s.toUtf8);
        engineT.push_back(s.engine);
        QElapsedTimer timer;
        timer.start();
        const double before = childSeconds();
        QProcess::execute(QStringLiteral("bash"), {QStringLiteral("-c"), peer});
        peerCpu.push_back(childSeconds() - before);
        peerWall.push_back(timer.nsecsElapsed() / 1e9);
    }
    // pipeline() returns an empty array for a refused page, and its stage times would then be
    // incomplete, so this test stands before any median is printed.
    if (utf8Out.isEmpty() || gbkOut.isEmpty()) {
        std::printf("a page was refused\n");
        return 1;
    }
    // The legacy output must be the text the pairs make, and the peer's output (which keeps
    // CR LF) ours once its line ends are LF.
    QFile peerFile(out);
    // An output file that cannot be opened gives an empty array. As gbkOut is known not to be
    // empty here, that shows up as different bytes and not as a match.
    QByteArray peerOut = peerFile.open(QIODevice::ReadOnly) ? peerFile.readAll() : QByteArray();
    peerOut.replace("\r\n", "\n");
    // The expected text is made without the engine or the Charset functions: Qt's codec decodes
    // the page, QString replaces pair by pair in list order, and the same codec encodes the
    // result. An error in the measured path is thus not repeated in the reference.
    QString expected = gbk->toUnicode(gbkPage);
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (const auto &pair : pairs)
        expected.replace(pair.first, pair.second);
    const bool same = gbkOut == gbk->fromUnicode(expected);
    const bool peerSame = peerOut == gbkOut;

    // Both speeds are in units of 1048576 input bytes of the page's own encoding. A Chinese
    // character counts as two bytes on the GBK page and three on the UTF-8 page, so equal MB/s
    // means more characters per second for GBK.
    const double gbkMb = gbkPage.size() / 1048576.0;
    const double utf8Mb = utf8Page.size() / 1048576.0;
    std::printf("%d pairs, median of %d; MB/s of input by processor time (by wall time)\n",
                int(pairs.size()), repeats);
    std::printf("  UTF-8 page %5.1f MB: decide, engine              %7.1f (%6.1f)\n", utf8Mb,
                utf8Mb / median(utf8Cpu), utf8Mb / median(utf8Wall));
    std::printf("  GBK page   %5.1f MB: decide, to UTF-8, engine, encode %7.1f (%6.1f)  %s\n",
                gbkMb, gbkMb / median(gbkCpu), gbkMb / median(gbkWall),
                same ? "right bytes" : "WRONG BYTES");
    std::printf("    processor ms: decide %.1f, to UTF-8 %.1f, engine and encode %.1f "
                "(engine alone on the UTF-8 page %.1f)\n",
                median(decideT) * 1e3, median(toUtf8T) * 1e3, median(engineT) * 1e3,
                median(utf8Engine) * 1e3);
    // The conversions alone, without the engine: the part a faster engine cannot shrink.
    std::vector<double> sinkT;
    {
        // Deciding, decoding and line ends are done once, outside the timed loop, so sinkT holds
        // only the encoding sink. The text has no replacements made in it.
        Charset::Decision decision = Charset::decide(gbkPage.constData(), gbkPage.size());
        QByteArray text;
        QString reason;
        Charset::toUtf8(decision, gbkPage.constData(), gbkPage.size(), &text, &reason);
        Replace::normaliseLineEnds(text);
        for (int r = 0; r < repeats; ++r) {
            Collect collect;
            collect.out.reserve(gbkPage.size());
            const double start = threadSeconds();
            Charset::EncodingSink sink(decision, collect);
            // The cuts fall at fixed byte offsets, not at character starts: 32768 is 3 * 10922 +
            // 2, so a run of three-byte characters starting at a piece's first byte is cut after
            // two bytes of the last one. Joining such halves across take() calls is left to the
            // sink.
            const qsizetype piece = 32 * 1024;
            for (qsizetype at = 0; at < text.size(); at += piece)
                sink.take(text.constData() + at, qMin(piece, text.size() - at));
            sink.finish();
            sinkT.push_back(threadSeconds() - start);
        }
    }
    // The same copy into memory already touched: what first touching fresh pages costs here.
    std::vector<double> warmCopyT;
    {
        // Filling with zeros writes to the whole buffer before the clock starts, so the loop
        // measures the copy without the cost of the system providing new pages. The difference
        // from copyT is that cost.
        QByteArray warm(utf8Page.size(), '\0');
        for (int r = 0; r < repeats; ++r) {
            const double start = threadSeconds();
            std::memcpy(warm.data(), utf8Page.constData(), size_t(utf8Page.size()));
            warmCopyT.push_back(threadSeconds() - start);
        }
    }
    // A sum of two medians from separate loops: decoding as measured inside pipeline() and
    // encoding as measured above. Deciding, line ends and replacing are left out.
    const double conversions = median(toUtf8T) + median(sinkT);
    std::printf("    conversions alone (to UTF-8 and the encoding sink): %.1f ms, %.1f MB/s\n",
                conversions * 1e3, gbkMb / conversions);
    std::printf("    for scale, copying the UTF-8 page: %.1f ms into fresh memory, %.1f ms into "
                "memory already touched\n",
                median(copyT) * 1e3, median(warmCopyT) * 1e3);

    // For UTF-8 the decision is the validity check the worker made before, and a look for
    // a byte above 0x7F that stops at the first; pure ASCII skips the validity check.
    QByteArray asciiPage = utf8Page;
    // Bytes are swapped one for one, a three-byte character becoming "xxx", so the ASCII page is
    // exactly as long as the UTF-8 page and the times compare directly.
    for (char &c : asciiPage)
        c = uchar(c) >= 0x80 ? 'x' : c;
    std::vector<double> validT, decideUtf8T, asciiValidT, asciiDecideT;
    for (int r = 0; r < repeats; ++r) {
        double start = threadSeconds();
        // The result goes into a volatile variable because that store has to be carried out; with
        // an unused plain variable the optimiser could drop the call and the loop would time
        // nothing.
        volatile bool valid = Replace::isValidUtf8(utf8Page.constData(), utf8Page.size());
        validT.push_back(threadSeconds() - start);
        start = threadSeconds();
        volatile int kind = int(Charset::decide(utf8Page.constData(), utf8Page.size()).kind);
        decideUtf8T.push_back(threadSeconds() - start);
        start = threadSeconds();
        valid = Replace::isValidUtf8(asciiPage.constData(), asciiPage.size());
        asciiValidT.push_back(threadSeconds() - start);
        start = threadSeconds();
        kind = int(Charset::decide(asciiPage.constData(), asciiPage.size()).kind);
        asciiDecideT.push_back(threadSeconds() - start);
        Q_UNUSED(valid)
        Q_UNUSED(kind)
    }
    std::printf("  UTF-8 page: isValidUtf8 %.2f ms, decide %.2f ms; pure ASCII page: isValidUtf8 "
                "%.2f ms, decide %.2f ms\n",
                median(validT) * 1e3, median(decideUtf8T) * 1e3, median(asciiValidT) * 1e3,
                median(asciiDecideT) * 1e3);
    std::printf("  iconv | sed | iconv on the GBK page           %7.1f (%6.1f)  %s\n",
                gbkMb / median(peerCpu), gbkMb / median(peerWall),
                peerSame ? "same bytes" : "DIFFERENT BYTES");
    return same && peerSame ? 0 : 1;
}

// Running text of each kind; pages take slices of it, so what the detector sees is
// language, not noise.
struct Sample
{
    // The name is used three ways: to find the codec that encodes the sample, to compare with
    // charsetForLabel()'s answer and to compare with Decision::name. Another spelling of the same
    // charset would count right answers as wrong.
    const char *charset; // as decide() names it
    const char *text;    // UTF-8
};

const Sample kSamples[] = {
    {"GB18030",
     "本公司成立于二零零五年，是一家集研发、生产、销售和服务于一体的高新技术企业。公司坐落在风景"
     "秀丽的杭州市西湖区，交通便利，环境优美。我们始终坚持以质量求生存、以信誉求发展的经营理念，"
     "为广大客户提供优质的产品和完善的售后服务。主要产品包括工业自动化控制设备、智能仪器仪表以及"
     "相关软件系统，广泛应用于电力、化工、冶金、交通等行业。欢迎各界朋友莅临指导，洽谈业务。联系"
     "电话请见页面底部，我们的客服人员将竭诚为您服务。新闻中心定期发布公司动态和行业资讯，敬请关注"
     "。人才招聘栏目长期招聘销售经理、技术工程师和行政助理，待遇从优，有意者请将简历发送至人事部"
     "。"},
    {"Big5",
     "本公司成立於二零零五年，是一家集研發、生產、銷售和服務於一體的高新技術企業。公司坐落在風景"
     "秀麗的台北市信義區，交通便利，環境優美。我們始終堅持以品質求生存、以信譽求發展的經營理念，"
     "為廣大客戶提供優質的產品和完善的售後服務。主要產品包括工業自動化控制設備、智慧儀器儀表以及"
     "相關軟體系統，廣泛應用於電力、化工、冶金、交通等行業。歡迎各界朋友蒞臨指導，洽談業務。聯絡"
     "電話請見頁面底部，我們的客服人員將竭誠為您服務。新聞中心定期發佈公司動態和產業資訊，敬請關注"
     "。人才招募欄目長期招募業務經理、技術工程師和行政助理，待遇從優，有意者請將履歷寄至人事部。"},
    {"Shift_JIS",
     "当社は二千五年に設立され、研究開発から製造、販売、サービスまでを一貫して行う技術企業です。"
     "本社は東京都港区にあり、交通の便もよく、周辺の環境にも恵まれています。私たちは品質と信頼を"
     "何よりも大切にし、お客様に優れた製品と行き届いたアフターサービスをお届けしてまいります。主な"
     "製品は産業用の自動制御装置や計測機器、関連するソフトウェアで、電力や化学、鉄鋼、交通などの"
     "分野で幅広く使われています。お問い合わせはページ下部の電話番号までお気軽にどうぞ。ニュース"
     "では会社の最新情報をお知らせしています。採用情報では営業職や技術職を随時募集しております。"},
    {"EUC-KR",
     "저희 회사는 이천오년에 설립되어 연구 개발부터 생산, 판매, 서비스까지 일관되게 수행하는 기술 "
     "기업입니다. 본사는 서울특별시 강남구에 있으며 교통이 편리하고 주변 환경도 좋습니다. 저희는 "
     "품질과 신뢰를 가장 소중히 여기며 고객 여러분께 우수한 제품과 세심한 사후 서비스를 "
     "제공합니다. "
     "주요 제품은 산업용 자동 제어 장치와 계측 기기, 관련 소프트웨어로 전력, 화학, 철강, 교통 등 "
     "여러 분야에서 널리 쓰이고 있습니다. 문의 사항은 페이지 하단의 전화번호로 연락해 주십시오."},
    {"windows-1252",
     "Notre société, fondée en deux mille cinq, réunit la recherche, la fabrication, la vente et "
     "le service après-vente. Le siège se trouve à Lyon, près de la gare, dans un quartier très "
     "agréable. Nous plaçons la qualité et la confiance au cœur de nos activités et nous offrons à "
     "nos clients des produits fiables et un accompagnement sérieux. Nos principaux produits sont "
     "des systèmes de contrôle automatisés, des instruments de mesure et les logiciels associés, "
     "utilisés dans l'énergie, la chimie, la métallurgie et les transports. Für Anfragen aus "
     "Österreich und der Schweiz erreichen Sie uns über die Telefonnummer unten auf der Seite."},
    {"windows-1251",
     "Наша компания основана в две тысячи пятом году и занимается разработкой, производством, "
     "продажей и обслуживанием оборудования. Главный офис находится в Москве, рядом с вокзалом, в "
     "удобном и тихом районе. Мы ставим качество и доверие на первое место и предлагаем клиентам "
     "надёжные изделия и внимательное сервисное сопровождение. Основные продукты: системы "
     "автоматического управления, измерительные приборы и программное обеспечение к ним."},
};

// count non-ASCII characters of text from from on, with a space between words.
QString nonAsciiSlice(const QString &text, int from, int count)
{
    // Reading wraps round at the end of text, so from can be any index in it. text must contain at
    // least one non-ASCII character, or the loop would not end. ASCII letters are dropped, and a
    // space is kept only between taken characters: "à Lyon, près" from 0 with count 2 takes à,
    // keeps one space, skips to è and gives "à è".
    QString slice;
    for (int i = 0, taken = 0; taken < count; ++i) {
        const QChar c = text.at((from + i) % text.size());
        if (c.unicode() >= 0x80) {
            slice += c;
            ++taken;
        } else if (c == QLatin1Char(' ') && !slice.isEmpty() && !slice.endsWith(c)) {
            slice += c;
        }
    }
    return slice;
}

// Prints two tables over the same samples and counts: first what uchardet itself answers, then
// what decide() and toUtf8() make of such pages. The difference shows how many wrong guesses the
// extra conditions hold back, and how many right ones they cost.
int detector(int pages)
{
    // These are characters, not bytes. Twenty Chinese characters in GB18030 make 40 bytes of 0x80
    // and above, while windows-1252 needs forty letters for that. The trail bytes of Big5 and
    // Shift_JIS can lie below 0x80, so the byte count is measured per page and not calculated.
    const int counts[] = {2, 5, 10, 20, 40, 80, 160};
    // One generator runs through both tables, so the second draws different slices from the first.
    // The tables compare as rates, not page by page.
    QRandomGenerator random(7);
    std::printf("Undeclared pages with N non-ASCII characters, %d per cell: raw uchardet answers "
                "right / wrong / none, and "
                "kN: wrong answers that also round-trip;\nunder each row the mean count of bytes "
                "0x80 and above per page, which decide() requires 40 of\n",
                pages);
    std::printf("%-14s", "non-ASCII");
    for (int count : counts)
        std::printf("%18d", count);
    std::printf("\n");
    for (const Sample &sample : kSamples) {
        QTextCodec *codec = Charset::codecForCharset(QLatin1String(sample.charset));
        const QString text = QString::fromUtf8(sample.text);
        std::printf("%-14s", sample.charset);
        std::vector<double> highBytes;
        for (int count : counts) {
            int right = 0, wrong = 0, none = 0, wrongKept = 0;
            qint64 nonAscii = 0;
            for (int p = 0; p < pages; ++p) {
                const int from = int(random.bounded(text.size()));
                const QString slice = nonAsciiSlice(text, from, count);
                QByteArray page = "<html><head><title>Home</title></head><body>\n<p>"
                                  + codec->fromUnicode(slice)
                                  + "</p>\n<a href=\"/index.html\">Index</a></body></html>\n";
                for (char c : page)
                    nonAscii += uchar(c) >= 0x80;
                // Each page gets a detector of its own, so nothing learned from one page carries
                // over to the next. The handle comes from a C interface, hence the explicit
                // deleter.
                std::unique_ptr<uchardet, void (*)(uchardet_t)> ud(uchardet_new(), uchardet_delete);
                uchardet_handle_data(ud.get(), page.constData(), size_t(page.size()));
                // The end of the data has to be signalled before the charset is asked for, since a
                // short page may not have settled the answer before that.
                uchardet_data_end(ud.get());
                QByteArray raw(uchardet_get_charset(ud.get()));
                if (raw == "UHC") // its name for windows-949, as decide() reads it
                    raw = "windows-949";
                const QString answer = Charset::charsetForLabel(raw);
                // An empty name covers both cases of no usable answer: uchardet named nothing, or
                // charsetForLabel() has no charset for the label it gave.
                if (answer.isEmpty()) {
                    ++none;
                } else if (answer == QLatin1String(sample.charset)) {
                    ++right;
                } else {
                    ++wrong;
                    // Tests whether a round trip would expose the wrong guess: the page is decoded
                    // with the guessed codec and encoded again. If the same bytes come back, that
                    // check alone cannot reject the guess, and it is added to the kN figure.
                    QTextCodec *guess = QTextCodec::codecForName(answer.toLatin1());
                    if (guess) {
                        QTextCodec::ConverterState in(QTextCodec::IgnoreHeader);
                        const QString decoded
                            = guess->toUnicode(page.constData(), page.size(), &in);
                        if (guess->fromUnicode(decoded) == page)
                            ++wrongKept;
                    }
                }
            }
            std::printf("  %3d/%3d/%3d k%-3d", right, wrong, none, wrongKept);
            highBytes.push_back(double(nonAscii) / pages);
        }
        std::printf("\n%-14s", "");
        for (double mean : highBytes)
            std::printf("%18.1f", mean);
        std::printf("\n");
    }
    // The same with what decide() makes of them: the threshold and the round trip applied.
    std::printf("\ndecide() on the same kinds of pages: right / wrong / left alone\n");
    std::printf("%-14s", "non-ASCII");
    for (int count : counts)
        std::printf("%18d", count);
    std::printf("\n");
    for (const Sample &sample : kSamples) {
        QTextCodec *codec = Charset::codecForCharset(QLatin1String(sample.charset));
        const QString text = QString::fromUtf8(sample.text);
        std::printf("%-14s", sample.charset);
        for (int count : counts) {
            int right = 0, wrong = 0, left = 0;
            for (int p = 0; p < pages; ++p) {
                const int from = int(random.bounded(text.size()));
                const QString slice = nonAsciiSlice(text, from, count);
                const QByteArray page = "<html><head><title>Home</title></head><body>\n<p>"
                                        + codec->fromUnicode(slice) + "</p></body></html>\n";
                Charset::Decision d = Charset::decide(page.constData(), page.size());
                QByteArray utf8;
                QString reason;
                // A page counts as left alone if decide() does not call it legacy, or if it does
                // and the conversion then refuses. The name is compared only after both steps
                // succeed, so right, wrong and left add up to pages.
                if (d.kind != Charset::Kind::Legacy
                    || !Charset::toUtf8(d, page.constData(), page.size(), &utf8, &reason)) {
                    ++left;
                } else if (d.name == QLatin1String(sample.charset))
                    ++right;
                else
                    ++wrong;
            }
            std::printf("      %3d/%3d/%3d", right, wrong, left);
        }
        std::printf("\n");
    }
    return 0;
}

// A pure conversion as a run makes it: the page read, decoded, its declaration made UTF-8
// and written to a temporary file beside it; next to iconv writing the UTF-8 text and sed
// putting right the meta line. Rounds alternate, so both see the same machine.
int conversion(int megabytes, int repeats)
{
    QTextCodec *gbk = QTextCodec::codecForName("GB18030");
    const QByteArray gbkPage = gbk->fromUnicode(
        QString::fromUtf8(generatePage((qint64(megabytes) << 20) * 4 / 3, "gb2312")));
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.html"));
    const QString out = dir.filePath(QStringLiteral("out.html"));
    {
        QFile file(in);
        if (!file.open(QIODevice::WriteOnly) || file.write(gbkPage) != gbkPage.size())
            return 1;
    }
    // The address 0,/…/ limits sed to the lines up to the first match and lets that match be on
    // line one; the empty pattern in s// reuses the same expression. Only the declaration in the
    // head changes, and the CR LF line ends stay.
    const QString peer = QStringLiteral("iconv -f GB18030 -t UTF-8 '%1' "
                                        "| sed '0,/charset=\"gb2312\"/s//charset=\"utf-8\"/' "
                                        "> '%2'")
                             .arg(in, out);
    // One rewriter, set to convert, serves all rounds, and the document key is computed once, so
    // neither is part of the measured time.
    DocumentRewriter rewriter;
    rewriter.setToUtf8(true);
    const QString key = DocumentRewriter::documentKey(in);
    std::vector<double> oursCpu, oursWall, peerCpu, peerWall;
    QByteArray ours;
    bool converted = true;
    for (int r = 0; r < repeats; ++r) {
        QElapsedTimer timer;
        timer.start();
        const double start = threadSeconds();
        StagedDocument staged;
        // An empty pair list leaves only the conversion to do. converted must hold in every round:
        // after one failure the && stops further stage() calls and the result is reported as
        // wrong, whatever the times say.
        converted = converted
                    && rewriter.stage(in, key, PairList(), &staged) == DocumentOutcome::Rewritten
                    && staged.converted;
        oursCpu.push_back(threadSeconds() - start);
        oursWall.push_back(timer.nsecsElapsed() / 1e9);
        // The staged file is read after the times are stored, so the reading is not measured, and
        // before discardStaged(), which each round calls to give up its result. Only the first
        // round's bytes are compared.
        if (r == 0) {
            QFile written(QString::fromLocal8Bit(staged.temp));
            ours = written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
        }
        discardStaged(staged);

        // Restarting the timer keeps the reading and discarding above out of the peer's wall time.
        timer.start();
        const double before = childSeconds();
        QProcess::execute(QStringLiteral("bash"), {QStringLiteral("-c"), peer});
        peerCpu.push_back(childSeconds() - before);
        peerWall.push_back(timer.nsecsElapsed() / 1e9);
    }
    QFile peerFile(out);
    const QByteArray peerOut
        = peerFile.open(QIODevice::ReadOnly) ? peerFile.readAll() : QByteArray();
    // Qt's codec makes the reference for both sides. The replace would change every occurrence
    // while sed changes the first, which comes to the same because generatePage() writes the
    // declaration once.
    QByteArray expected = gbk->toUnicode(gbkPage).toUtf8();
    expected.replace("charset=\"gb2312\"", "charset=\"utf-8\"");
    const bool same = converted && ours == expected;
    const bool peerSame = peerOut == expected;
    const double mb = gbkPage.size() / 1048576.0;
    std::printf("%.1f MB GBK page to UTF-8, file to file, median of %d alternating rounds;\n"
                "MB/s of input by processor time (by wall time)\n",
                mb, repeats);
    std::printf("  qinglan --to-utf8            %7.1f (%6.1f)  %s\n", mb / median(oursCpu),
                mb / median(oursWall), same ? "right bytes" : "WRONG BYTES");
    std::printf("  iconv | sed (the meta line)  %7.1f (%6.1f)  %s\n", mb / median(peerCpu),
                mb / median(peerWall), peerSame ? "same bytes" : "DIFFERENT BYTES");
    // The peer's time is divided by ours, so values above 1 mean ours is faster: 0.30 s against
    // 0.10 s prints 3.0x.
    std::printf("  ratio %.1fx by processor time, %.1fx by wall time\n",
                median(peerCpu) / median(oursCpu), median(peerWall) / median(oursWall));
    return same && peerSame ? 0 : 1;
}

} // namespace

// The mode is tested in a fixed order: --to-utf8 wins over --detector, and with neither the speed
// comparison runs. The exit status is that of the chosen mode, so a byte mismatch in either timing
// mode gives 1.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Looks for the option anywhere in the arguments and reads the one after it. An option that is
    // absent or stands last gives the fallback, so a trailing --mb means 10; text that is not a
    // number becomes 0 through toInt().
    auto value = [&](const char *name, int fallback) {
        const int at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
    };
    if (args.contains(QStringLiteral("--to-utf8")))
        return conversion(value("--mb", 10), value("--repeats", 7));
    if (args.contains(QStringLiteral("--detector")))
        return detector(value("--pages", 200));
    return speed(value("--mb", 10), value("--repeats", 7));
}
