/*
 * Runs CBBLog against real files below a temporary root and checks which messages are written, how
 * a line looks, when the file rotates and what happens when it cannot be opened. A test creates
 * its TempRoot first, because the log folder is found through it, then a logger, and then logs.
 * Messages pass through a queue, so a test that reads a log file destroys the logger first; that
 * is the point at which the lines must be on disk. The level comes from the registry unless
 * setLogLevel has set one. The last test goes through the module-wide functions, which reach the
 * logger only while somebody else owns it.
 */
#include "kiv/foundation/CBBLog.h"

#include "kiv/foundation/CRegistryImpl.h"
#include "kiv/platform/Format.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Process.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <boost/format.hpp>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// "YYYY/MM/DD HH:MM:SS.mmm [INFO ] - " is 34 bytes.
constexpr std::size_t kPrefixBytes = 34;
// The groups are year, month, day, hour, minute, second and milliseconds, in the order in which
// the prefix test reads them. The closing blank belongs to the pattern, so what follows starts at
// the '['.
const char* const kDatePattern = R"((\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3}) )";

// Asked again at each call, because the folder depends on the root in force and each test makes
// its own.
std::string logFolder() { return kiv::platform::logFolder(); }
std::string mainLog() { return logFolder() + "/Kiv.log"; }
std::string errorLog() { return logFolder() + "/KivErrors.log"; }

// Any failure of stat counts as absent, also a path that leads through a regular file. A folder
// counts as existing.
bool exists(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// A closing line end adds no empty element, so the size is the number of lines: "a\nb\n" gives
// two.
std::vector<std::string> splitLines(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Replaces earlier content, so the size afterwards is that of the given bytes; the rotation cases
// count on it.
void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Cuts at the first dot, so "a.b.c" gives "a". Without a dot, find returns npos and substr keeps
// the whole name.
std::string programName()
{
    const std::string exe = kiv::platform::executableName();
    return exe.substr(0, exe.find('.'));
}

// In the replacement, $& stands for the matched character and the backslash before it is plain
// text, so "a.b" becomes "a\.b". The program name needs this because it is put into a pattern.
std::string regexEscape(const std::string& text)
{
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Setting the level here keeps the registry out of tests that are not about it. The default limit,
// 0x80000, is 524288 bytes.
std::shared_ptr<CBBLog> makeLogger(int level = LOG_DEBUG, int64_t limit = 0x80000, bool withPid = false)
{
    auto logger = std::make_shared<CBBLog>(L"Kiv.log", withPid, limit);
    logger->setLogLevel(level);
    return logger;
}

} // namespace

// A message is written when its level number is not above the stored one, so 0 lets only FATAL
// through and -1 lets nothing through.
TEST(CBBLogLevel, LevelFromRegistryDecidesWhatIsWritten)
{
    struct Case {
        const char* what;
        // nullopt leaves the registry value out altogether, which is a different case from storing
        // 0: the level then becomes 1.
        std::optional<DWORD> stored;
        const char* written;
        int levelAfter;
    };
    const Case cases[] = {
        {"no value: FATAL and ERROR", std::nullopt, "FATAL,ERROR,", 1},
        {"4: all five", 4u, "FATAL,ERROR,WARN ,INFO ,DEBUG,", 4},
        {"0: only FATAL", 0u, "FATAL,", 0},
        {"5: not range-checked, all five", 5u, "FATAL,ERROR,WARN ,INFO ,DEBUG,", 5},
        {"0xFFFFFFFF reads as -1: nothing, level stays unknown", 0xFFFFFFFFu, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        if (c.stored) {
            ASSERT_TRUE(CRegistryImpl().setDWORD(L"Software\\Dorvane\\Kiv", L"LogLevel", *c.stored));
        }
        // Built directly, since makeLogger would set a level and hide the registry value under
        // test.
        auto logger = std::make_shared<CBBLog>(L"Kiv.log", false, 0x80000);
        for (int level = LOG_FATAL; level <= LOG_DEBUG; ++level)
            logger->log(level, L"at %d", level);
        EXPECT_EQ(logger->getLogLevel(), c.levelAfter);
        logger.reset();
        std::string written;
        // Level names are padded to five characters, so the five after the '[' are the whole name,
        // with a blank in "WARN " and "INFO ".
        for (const std::string& line : splitLines(readFileBytes(mainLog())))
            written += line.substr(line.find('[') + 1, 5) + ",";
        EXPECT_EQ(written, c.written);
    }
}

// A stored 0xFFFFFFFF leaves the level at -1, which means not yet known and is not kept as an
// answer. The same logger must therefore pick up the 2 stored later, without being built again.
TEST(CBBLogLevel, UnknownLevelIsReadAgainAtTheNextMessage)
{
    TempRoot root;
    CRegistryImpl registry;
    ASSERT_TRUE(registry.setDWORD(L"Software\\Dorvane\\Kiv", L"LogLevel", 0xFFFFFFFFu));
    auto logger = std::make_shared<CBBLog>(L"Kiv.log", false, 0x80000);
    logger->log(LOG_FATAL, L"dropped");
    EXPECT_EQ(logger->getLogLevel(), -1);

    ASSERT_TRUE(registry.setDWORD(L"Software\\Dorvane\\Kiv", L"LogLevel", 2u));
    logger->log(LOG_WARN, L"kept");
    EXPECT_EQ(logger->getLogLevel(), 2);
    logger.reset();
    const auto lines = splitLines(readFileBytes(mainLog()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("kept"), std::string::npos);
}

TEST(CBBLogLevel, SetLogLevelOverridesRegistryUntilReset)
{
    TempRoot root;
    ASSERT_TRUE(CRegistryImpl().setDWORD(L"Software\\Dorvane\\Kiv", L"LogLevel", 4u));
    auto logger = std::make_shared<CBBLog>(L"Kiv.log", false, 0x80000);
    // The registry's 4 would let INFO through; the level set here must win and drop it.
    logger->setLogLevel(LOG_WARN);
    logger->log(LOG_INFO, L"skipped");
    EXPECT_EQ(logger->getLogLevel(), LOG_WARN);
    // -1 discards the level that was set, so the next message reads the registry again and finds
    // 4, DEBUG.
    logger->setLogLevel(-1);
    logger->log(LOG_DEBUG, L"read again");
    EXPECT_EQ(logger->getLogLevel(), LOG_DEBUG);
    logger.reset();
    const auto lines = splitLines(readFileBytes(mainLog()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("read again"), std::string::npos);
}

TEST(CBBLogFormat, PrefixCarriesLocalTimeLevelPidAndProgramName)
{
    const std::string pid = std::to_string(kiv::platform::currentProcessId());
    const std::string fatalTail = regexEscape(programName()) + " - ";
    struct Case {
        bool withPid;
        int level;
        // This is pattern text, not plain text, hence the escaped brackets. The process id stands
        // between the bracket and the dash, and FATAL lines add the program name after the dash.
        std::string afterTime; // between the time and the message
    };
    const Case cases[] = {
        {false, LOG_WARN, R"(\[WARN \] - )"},
        {false, LOG_INFO, R"(\[INFO \] - )"},
        {false, LOG_DEBUG, R"(\[DEBUG\] - )"},
        {false, LOG_ERROR, R"(\[ERROR\] - )"},
        {true, LOG_ERROR, R"(\[ERROR\] )" + pid + " - "},
        {false, LOG_FATAL, R"(\[FATAL\] - )" + fatalTail},
        {true, LOG_FATAL, R"(\[FATAL\] )" + pid + " - " + fatalTail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.afterTime);
        TempRoot root;
        auto logger = makeLogger(LOG_DEBUG, 0x80000, c.withPid);
        const time_t before = time(nullptr);
        logger->log(c.level, L"hello %d %ls", 7, L"you");
        logger.reset();

        // Kept in a named string because the match results point into it.
        const std::string main = readFileBytes(mainLog());
        std::smatch m;
        ASSERT_TRUE(std::regex_match(main, m, std::regex(std::string("^") + kDatePattern + c.afterTime + "hello 7 you\n$")))
            << main;
        tm local{};
        local.tm_year = std::stoi(m[1]) - 1900;
        local.tm_mon = std::stoi(m[2]) - 1;
        local.tm_mday = std::stoi(m[3]);
        local.tm_hour = std::stoi(m[4]);
        local.tm_min = std::stoi(m[5]);
        local.tm_sec = std::stoi(m[6]);
        // -1 lets mktime work out whether daylight saving time applies; a fixed 0 could shift the
        // result by an hour in summer.
        local.tm_isdst = -1;
        // The prefix is read to whole seconds and the clock may move on between the two readings,
        // so two seconds of difference are allowed.
        EXPECT_LE(std::abs(difftime(mktime(&local), before)), 2.0) << "prefix is not the local time now";

        // Only FATAL lines reach the shared error log, and there unchanged.
        EXPECT_EQ(readFileBytes(errorLog()), c.level == LOG_FATAL ? main : std::string());
    }
}

TEST(CBBLogFormat, MessageIsUtf8AndCutTo20480Characters)
{
    TempRoot root;
    auto logger = makeLogger();
    logger->writeRaw(L"raw \u00FC|");
    logger->log(LOG_INFO, L"Gr\u00FC\u00DFe %ls \u20AC", L"\U0001D11E \u65E5\u672C");
    logger->log(LOG_INFO, L"%ls", std::wstring(30000, L'x').c_str());
    logger.reset();

    const std::string bytes = readFileBytes(mainLog());
    ASSERT_EQ(bytes.compare(0, 7, "raw \xC3\xBC|"), 0) << "raw text is queued without prefix or line end";
    // Without a line end of its own, the raw text stands directly before the first prefix. It has
    // to come off, or kPrefixBytes would cut at the wrong place.
    const auto lines = splitLines(bytes.substr(7));
    ASSERT_EQ(lines.size(), 2u);
    // The literal is split before the "e" because a hex escape takes in all hex digits that
    // follow, and 'e' is one.
    EXPECT_EQ(lines[0].substr(kPrefixBytes), "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9D\x84\x9E \xE6\x97\xA5\xE6\x9C\xAC \xE2\x82\xAC");
    EXPECT_EQ(lines[1].substr(kPrefixBytes), std::string(20480, 'x'));
}

// Whatever path a message takes in the logger, it reads as the general
// formatter writes it (UTF-8 of its wide text), cut to 20480 characters.
TEST(CBBLogFormat, MessageReadsAsTheGeneralFormatterWritesIt)
{
    TempRoot root;
    auto logger = makeLogger();
    std::vector<std::string> expected;
    // Gives the same format and arguments to the logger and to formatWide and stores the second
    // result as the expected line. The tests below thus demand agreement between the two, not a
    // particular text.
    auto both = [&](const wchar_t* format, auto... args) {
        logger->log(LOG_INFO, format, args...);
        std::wstring text = kiv::platform::formatWide(format, args...);
        // The min keeps a shorter text at its length; a plain resize to 20480 would pad it with
        // null characters.
        text.resize(std::min<std::size_t>(text.size(), 20480));
        expected.push_back(kiv::platform::wideToUtf8(text));
    };
    both(L"%d %i %u %x %X %%", INT_MIN, -7, UINT_MAX, 0xbeefu, 0xbeefu);
    both(L"%ld %lld %lu %llx %zu %zd", LONG_MIN, LLONG_MIN, ULONG_MAX, ULLONG_MAX, SIZE_MAX, std::ptrdiff_t{-1});
    // A lone surrogate, an invalid UTF-8 byte and null string pointers must come out as they do
    // from the formatter.
    both(L"%ls|%S|%ls", L"\u00E9\U0001F600\xD800", L"wide", static_cast<const wchar_t*>(nullptr));
    both(L"%s|%s|%s", "ascii", "caf\xC3\xA9 \xFF", static_cast<const char*>(nullptr));
    both(L"\u65E5 %5d|%-4.2ls|%c|%.2f|%lS|%hd", 42, L"abc", 'q', 2.5, L"x", 3);
    // Conversions that break off at the end of the format.
    both(L"cut %l");
    both(L"cut %");
    const std::wstring long20479(20479, L'x');
    both(L"%ls%d", long20479.c_str(), 5);
    both(L"%ls%d", long20479.c_str(), 56);
    both(L"%ls\u00FC\u00FC", long20479.c_str());
    logger.reset();

    const auto lines = splitLines(readFileBytes(mainLog()));
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].substr(kPrefixBytes), expected[i]) << "line " << i;
}

TEST(CBBLogFormat, FormatObjectIsWrittenWholeAndFailsBeforeQueueing)
{
    TempRoot root;
    auto logger = makeLogger();
    // 30000 characters come through whole: the 20480 limit of log does not apply to format
    // objects.
    logger->logFormat(boost::wformat(L"%1% \u00E9 %2%") % std::wstring(30000, L'y') % 5, LOG_ERROR);
    // One of two arguments is absent, so boost throws when the text is built. The single line
    // found below shows that nothing had been queued by then.
    EXPECT_THROW(logger->logFormat(boost::wformat(L"%1% and %2%") % 1, LOG_ERROR), boost::io::format_error);
    logger.reset();

    const auto lines = splitLines(readFileBytes(mainLog()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(kPrefixBytes), std::string(30000, 'y') + " \xC3\xA9 5");
}

TEST(CBBLogFile, DestroyingRightAfterLoggingKeepsEveryLine)
{
    TempRoot root;
    auto logger = makeLogger();
    for (int i = 0; i < 1000; ++i)
        logger->log(LOG_INFO, L"n %d", i);
    // Destroyed with no pause after the last call, so lines still waiting in the queue must be
    // written before the logger is gone.
    logger.reset();

    const auto lines = splitLines(readFileBytes(mainLog()));
    ASSERT_EQ(lines.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(lines[i].substr(kPrefixBytes), "n " + std::to_string(i));
}

TEST(CBBLogFile, RotatesAtBeginOfRunAndWhenTheCountReachesTheLimit)
{
    // Every line here is "<prefix>line N\n": 41 bytes.
    constexpr int64_t kLine = kPrefixBytes + 6 + 1;
    struct Case {
        const char* what;
        std::size_t initialBytes; // of an existing Kiv.log
        int64_t limit;
        int lines;
        int64_t backBytes; // -1: no backup
        bool backHoldsOld;
        std::size_t mainLines;
    };
    const Case cases[] = {
        {"a file above the limit is moved aside first", 600000, 0x80000, 1, 600000, true, 1},
        {"a file of exactly the limit stays, then rotates after the line", 524288, 0x80000, 1, 524288 + kLine, true, 0},
        {"the line after that rotation begins the new file", 524288, 0x80000, 2, 524288 + kLine, true, 1},
        {"rotates as soon as the count reaches the limit", 0, 5 * kLine, 7, 5 * kLine, false, 2},
        {"a negative limit rotates at begin and after every line", 100, -1, 3, kLine, false, 0},
        {"a limit of 0 rotates after every line", 0, 0, 3, kLine, false, 0},
        {"below the limit nothing rotates", 0, 0x80000, 3, -1, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        // The logger does not exist yet, so the folder for the old file has to be made here.
        ASSERT_TRUE(kiv::platform::makeFolders(logFolder()));
        const std::string old(c.initialBytes, 'a');
        if (c.initialBytes)
            writeFile(mainLog(), old);

        auto logger = makeLogger(LOG_INFO, c.limit);
        for (int i = 1; i <= c.lines; ++i)
            logger->log(LOG_INFO, L"line %d", i);
        logger.reset();

        const std::string back = readFileBytes(mainLog() + ".back");
        if (c.backBytes < 0) {
            EXPECT_FALSE(exists(mainLog() + ".back"));
        } else {
            EXPECT_EQ(static_cast<int64_t>(back.size()), c.backBytes);
            // An empty old text would match any backup, hence the second condition.
            EXPECT_EQ(back.compare(0, old.size(), old) == 0 && !old.empty(), c.backHoldsOld);
        }
        // The file must exist even when the last line caused a rotation: a new, empty one is in
        // place by then.
        ASSERT_TRUE(exists(mainLog()));
        const auto lines = splitLines(readFileBytes(mainLog()));
        ASSERT_EQ(lines.size(), c.mainLines);
        if (!lines.empty()) {
            EXPECT_EQ(lines.back().substr(kPrefixBytes), "line " + std::to_string(c.lines));
        }
    }
}

TEST(CBBLogFile, FallsBackToNumberedNameAndRotatesThatOne)
{
    TempRoot root;
    // A folder of the log's name cannot be opened as a file.
    ASSERT_TRUE(kiv::platform::makeFolders(mainLog()));
    constexpr int64_t kLine = kPrefixBytes + 6 + 1;
    auto logger = makeLogger(LOG_INFO, 2 * kLine);
    for (int i = 1; i <= 3; ++i)
        logger->log(LOG_INFO, L"line %d", i);
    logger.reset();

    const auto back = splitLines(readFileBytes(mainLog() + "1.back"));
    const auto main = splitLines(readFileBytes(mainLog() + "1"));
    ASSERT_EQ(back.size(), 2u);
    ASSERT_EQ(main.size(), 1u);
    EXPECT_EQ(main[0].substr(kPrefixBytes), "line 3");
}

TEST(CBBLogFile, MainPathNamesTheFileInUse)
{
    TempRoot root;
    ASSERT_TRUE(kiv::platform::makeFolders(mainLog()));
    auto logger = makeLogger();
    // No file is chosen before the first message. After it the name must be known at once, so the
    // logger is not destroyed in between.
    EXPECT_EQ(logger->getMainPath(), "");
    logger->log(LOG_ERROR, L"x");
    EXPECT_EQ(logger->getMainPath(), mainLog() + "1");
}

TEST(CBBLogFile, WhenAllTenNamesFailTheErrorLogStillWorks)
{
    TempRoot root;
    ASSERT_TRUE(kiv::platform::makeFolders(mainLog()));
    // Together with the plain name these nine folders block all ten names. FATAL lines also go to
    // a separate file, which is how one message survives.
    for (int i = 1; i <= 9; ++i)
        ASSERT_TRUE(kiv::platform::makeFolders(mainLog() + std::to_string(i)));
    auto logger = makeLogger();
    EXPECT_NO_THROW({
        logger->log(LOG_ERROR, L"lost");
        logger->log(LOG_FATAL, L"kept %d", 1);
        logger->writeRaw(L"lost too");
        logger.reset();
    });
    const auto errors = splitLines(readFileBytes(errorLog()));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(" - kept 1"), std::string::npos);
}

TEST(CBBLogFile, NoUsableFolderWritesNothingAndNeverThrows)
{
    struct Case {
        const char* what;
        void (*prepare)(const std::string& root);
        bool needsNonRoot; // permissions do not stop root
    };
    const Case cases[] = {
        {"root below a regular file",
         [](const std::string& r) {
             writeFile(r + "/file", "");
             setenv("KIV_ROOT", (r + "/file/sub").c_str(), 1);
         },
         false},
        {"log folder is a regular file",
         [](const std::string& r) {
             kiv::platform::makeFolders(r + "/ProgramData/Dorvane");
             writeFile(r + "/ProgramData/Dorvane/Logs", "");
         },
         false},
        {"log folder is read-only",
         [](const std::string& r) {
             kiv::platform::makeFolders(r + "/ProgramData/Dorvane/Logs");
             chmod((r + "/ProgramData/Dorvane/Logs").c_str(), 0555);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsNonRoot && geteuid() == 0)
            continue;
        TempRoot root;
        // Runs after TempRoot is set up and before the logger exists, so the logger meets the
        // unusable folder from its first message on.
        c.prepare(root.path());
        EXPECT_NO_THROW({
            auto logger = makeLogger();
            for (int level = LOG_FATAL; level <= LOG_DEBUG; ++level)
                logger->log(level, L"at %d", level);
            logger->writeRaw(L"raw");
            logger->writeError("line\n");
            logger.reset();
        });
        EXPECT_FALSE(exists(root.path() + "/ProgramData/Dorvane/Logs/Kiv.log"));
        EXPECT_FALSE(exists(root.path() + "/ProgramData/Dorvane/Logs/KivErrors.log"));
        chmod((root.path() + "/ProgramData/Dorvane/Logs").c_str(), 0755);
    }
}

TEST(CBBLogModule, FunctionsLogThroughTheModuleLoggerWhileItLives)
{
    TempRoot root;
    // Clears any logger that an earlier test left in the module.
    setModuleLogger(nullptr);
    EXPECT_NO_THROW({
        logInfo(L"nobody %d", 1);
        logFatalFormat(boost::wformat(L"nobody"));
    });
    EXPECT_FALSE(isWarnLogEnabled());

    auto logger = std::make_shared<CBBLog>(L"Kiv.log", false, 0x80000);
    setModuleLogger(logger);
    // The level is read only when a message arrives. Answering false here would hold back the very
    // message that causes the reading.
    EXPECT_TRUE(isDebugLogEnabled()) << "an unknown level lets the message reach the level test";
    logger->setLogLevel(LOG_WARN);
    EXPECT_FALSE(isDebugLogEnabled());
    EXPECT_FALSE(isInfoLogEnabled());
    EXPECT_TRUE(isWarnLogEnabled());
    logDebug(L"skipped");
    logInfo(L"skipped");
    logWarn(L"warn %ls", L"w");
    logError(L"error %d", 2);
    logFatal(L"fatal");
    logInfoFormat(boost::wformat(L"skipped"));
    logWarnFormat(boost::wformat(L"format %1%") % 3);
    // The returned pointer lives only for this statement; keeping it would hold the logger alive
    // past the reset below.
    EXPECT_EQ(getModuleLogger(), logger);

    logger.reset(); // the module does not own its logger
    EXPECT_EQ(getModuleLogger(), nullptr);
    EXPECT_FALSE(isWarnLogEnabled());
    EXPECT_NO_THROW({
        logWarn(L"after %d", 4);
        logErrorFormat(boost::wformat(L"after"));
    });

    std::string written;
    // Cuts after the dash that ends the prefix, so a FATAL line keeps its program name.
    for (const std::string& line : splitLines(readFileBytes(mainLog())))
        written += line.substr(line.find("] - ") + 4) + "|";
    EXPECT_EQ(written, "warn w|error 2|" + programName() + " - fatal|format 3|");
    setModuleLogger(nullptr);
}
