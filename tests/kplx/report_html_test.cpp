// kplx report --html: one page that needs nothing else, well-formed, its chart drawn, and what
// a browser (Debian's chromium, headless) makes of it.
#include "kplx_run.h"
#include "report_fixture.h"

#include <cstdio>
#include <map>
#include <regex>

using namespace kplxtest;

namespace {

// Why `page` is not well-formed (every element closed, in order; attributes quoted; & only in
// entities), "" when it is.
std::string formProblem(const std::string &page)
{
    // Stack of the element names still open; a closing tag must match its top, and the page is
    // well-formed only if the stack ends empty.
    std::vector<std::string> open;
    for (size_t at = 0; at < page.size();) {
        const size_t lt = page.find('<', at);
        // The text runs from `at` to the next '<', or to the end of the page when there is none.
        const std::string text = page.substr(at, (lt == std::string::npos ? page.size() : lt) - at);
        if (text.find('>') != std::string::npos)
            return "a bare > in text: " + text;
        // Each & must begin one of the five entities kplx's escaping can produce; the regex is
        // anchored at the & itself.
        for (size_t amp = text.find('&'); amp != std::string::npos; amp = text.find('&', amp + 1))
            if (!std::regex_search(text.substr(amp), std::regex("^&(amp|lt|gt|quot|#39);")))
                return "a bare & in text: " + text.substr(amp, 20);
        if (lt == std::string::npos)
            break;
        // The doctype is skipped whole, so its name and unquoted word never meet the tag pattern
        // below.
        if (page.compare(lt, 9, "<!DOCTYPE") == 0) {
            at = page.find('>', lt) + 1;
            continue;
        }
        const size_t gt = page.find('>', lt);
        if (gt == std::string::npos)
            return "a tag that does not end";
        const std::string tag = page.substr(lt + 1, gt - lt - 1);
        at = gt + 1;
        // A closing tag is checked against the innermost open element: for "<p><b></p>" the answer
        // is "</p> closes <b>".
        if (tag.rfind('/', 0) == 0) {
            if (open.empty() || open.back() != tag.substr(1))
                return "</" + tag.substr(1) + "> closes " + (open.empty() ? "nothing" : "<" + open.back() + ">");
            open.pop_back();
            continue;
        }
        // Allows a lowercase name, then only double-quoted attributes whose values hold no quote,
        // < or >, then an optional trailing slash; comments and processing instructions therefore
        // fail here.
        if (!std::regex_match(tag, std::regex(R"([a-z0-9]+( [A-Za-z0-9:-]+="[^"<>]*")*\s*/?)")))
            return "a tag with an unquoted attribute or odd characters: <" + tag + ">";
        // A self-closed tag is not pushed; any other pushes its name, cut at the first space, so
        // <td class="n"> pushes td.
        if (tag.back() != '/')
            open.push_back(tag.substr(0, tag.find(' ')));
    }
    return open.empty() ? "" : "<" + open.back() + "> is never closed";
}

// Each test starts with both station logs written and a page built from them, grouped by job;
// station B's log gains one record whose job holds <, &, " and ', which shows up how names are
// escaped.
class ReportHtml : public KplxTest {
protected:
    void SetUp() override
    {
        KplxTest::SetUp();
        writeText(dir / "a.jsonl", stationALog());
        writeText(dir / "b.jsonl", stationBLog() + recordLine({"08:30:00.000", "st-B", std::string("<b>&\"x'"), "B1",
                                                               "M1", "ok", 1, 7.7}));
        page = (dir / "report.html").string();
        Ran r = kplx({"report", (dir / "a.jsonl").string(), (dir / "b.jsonl").string(), "--by", "job", "--html", page});
        ASSERT_EQ(0, r.code) << r.err;
        html = readText(page);
    }

    std::string page, html;
};

// A control character is not allowed in an HTML page's text (nor in XML): shown as kplx shows it.
TEST_F(ReportHtml, ControlCharactersOfALogsTextAreShownNotPassedThrough)
{
    // The station name carries an ESC sequence as well as markup, and the result carries \x01.
    writeText(dir / "c.jsonl", recordLine({"09:00:00.000", "<st>\x1b[2J", "WO-1", "A1", "M1", "nak\x01", 1, 0.5}));
    Ran r = kplx({"report", "--by", "station", (dir / "c.jsonl").string(), "--html", page});
    ASSERT_EQ(0, r.code) << r.err;
    const std::string text = readText(page);
    // Every byte but newline must be at or above 0x20, so even a tab fails; bytes from 0x80 up,
    // such as UTF-8, pass.
    for (char c : text)
        ASSERT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << text;
    // ESC shows as the four characters \x1B, and the < and > around it as entities.
    EXPECT_NE(std::string::npos, text.find("<td>&lt;st&gt;\\x1B[2J</td>")) << text;
    EXPECT_NE(std::string::npos, text.find("nak\\x01 1")) << text;
    EXPECT_EQ("", formProblem(text));
}

TEST_F(ReportHtml, WellFormedAndSelfContained)
{
    EXPECT_EQ(0u, html.find("<!DOCTYPE html>\n<html"));
    EXPECT_EQ("", formProblem(html));
    // "//" catches any URL or protocol-relative reference.
    for (const char *outside : {"<script", "<link", "<img", "<iframe", "src=", "href=", "url(", "@import", "//"}) {
        std::string rest = html;
        // The SVG namespace holds "//" and would trip that check, so every copy of it is cut out
        // first.
        const std::string ns = "http://www.w3.org/2000/svg";   // a name, not a place the page reaches
        for (size_t at = rest.find(ns); at != std::string::npos; at = rest.find(ns))
            rest.erase(at, ns.size());
        EXPECT_EQ(std::string::npos, rest.find(outside)) << outside;
    }
    // Text from the records is text, never markup.
    EXPECT_NE(std::string::npos, html.find("<td>&lt;b&gt;&amp;&quot;x&#39;</td>"));
    EXPECT_EQ(std::string::npos, html.find("<b>&"));
}

TEST_F(ReportHtml, ChartAboveTheTableWithABarPerHourAndAYieldPoint)
{
    const size_t svg = html.find("<svg"), table = html.find("<table");
    ASSERT_NE(std::string::npos, svg);
    EXPECT_LT(svg, table);
    const std::string chart = html.substr(svg, html.find("</svg>") - svg);
    const auto count = [&](const std::string &what) {
        size_t n = 0;
        // Counts occurrences by moving one character past each find.
        for (size_t at = chart.find(what); at != std::string::npos; at = chart.find(what, at + 1))
            ++n;
        return n;
    };
    // Hours 05 to 08 have loads; 08's one new meter is the job "<b>..."'s M1.
    EXPECT_EQ(4u, count("\"><title>"));
    EXPECT_EQ(4u, count("<circle"));
    // From the fixture, hour 06's records with an attempt are M1, M2 twice, M3 and M4; M3 was
    // first loaded at 05:59 at station B, so the new meters are M1, M2 and M4, and of those only
    // M1 passed on its first record.
    EXPECT_NE(std::string::npos, chart.find("<title>12-13 06h: 5 loads; first-pass yield 33.3% (1 of 3 new meters)</title>"));
    EXPECT_NE(std::string::npos, html.find("<tr class=\"total\"><td>all</td><td class=\"n\">9</td><td class=\"n\">14</td>"));
}

// The PNG's width and height, from its header.
std::pair<unsigned, unsigned> pngSize(const Bytes &png)
{
    // A PNG needs at least 24 bytes: the signature, then IHDR with its width at byte 16 and its
    // height at byte 20.
    if (png.size() < 24 || png[1] != 'P' || png[2] != 'N' || png[3] != 'G')
        return {0, 0};
    // PNG stores these as big-endian 32-bit numbers.
    const auto be32 = [&](size_t at) { return unsigned(png[at]) << 24 | unsigned(png[at + 1]) << 16 | unsigned(png[at + 2]) << 8 | png[at + 3]; };
    return {be32(16), be32(20)};
}

std::string output(const std::string &command)
{
    std::string out;
    // If the command cannot start, the empty string leaves no histogram lines, and the pixel
    // checks below then fail.
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    pclose(p);
    return out;
}

TEST_F(ReportHtml, ChromiumDrawsIt)
{
    ASSERT_EQ(0, std::system("command -v chromium >/dev/null")) << "chromium is missing: run scripts/setup.sh";
    const fs::path profile = dir / "chromium-profile", shot = dir / "report.png";
    fs::create_directory(profile);
    // timeout stops a hung browser; the flags keep it off the network and away from a user's
    // profile; the window size is what the PNG check expects.
    const std::string command = "timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                                "--disable-background-networking --disable-component-update --disable-sync "
                                "--user-data-dir=" + profile.string() + " --screenshot=" + shot.string() +
                                " --window-size=1200,900 file://" + page + " >" + (dir / "chromium.log").string() + " 2>&1";
    ASSERT_EQ(0, std::system(command.c_str())) << readText(dir / "chromium.log");
    const Bytes png = readFile(shot);
    EXPECT_EQ((std::pair<unsigned, unsigned>{1200, 900}), pngSize(png));
    // Not a blank page: the bars' colour fills thousands of pixels, the yield's line hundreds,
    // and the text brings many shades.
    const std::string histogram = output("/usr/bin/convert " + shot.string() + " -format %c histogram:info:-");
    std::map<std::string, long> pixels;
    // Matches ImageMagick's histogram lines, "count: (channels) #RRGGBB", taking the count and the
    // hex colour.
    const std::regex line(R"(\s*(\d+): \([^)]*\) (#[0-9A-F]{6}))");
    for (auto it = std::sregex_iterator(histogram.begin(), histogram.end(), line);
         it != std::sregex_iterator(); ++it)
        pixels[(*it)[2]] += std::stol((*it)[1]);
    EXPECT_GT(pixels["#4E79A7"], 5000) << histogram.substr(0, 2000);
    EXPECT_GT(pixels["#E15759"], 200);
    // More than 50 distinct colours.
    EXPECT_GT(pixels.size(), 50u);
}

}  // namespace
