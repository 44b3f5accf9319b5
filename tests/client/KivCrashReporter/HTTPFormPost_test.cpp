// The form post against the collector stand-in: the body as a multipart
// parser reads it, the headers, fresh boundaries, and the failures.

#include "HTTPFormPost.h"
#include "ReporterFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// The order is the one expected in the body. postReport adds the dump between index 1 and index 2,
// yet the parts must come out as these nine followed by the file.
const char* const kFields[] = {"ProductName", "Version", "BuildID", "email", "Comments",
                               "UserID", "CrashTime", "SecondsSinceLastCrash", "Add-ons"};

/// The captured body N parsed by python3's email package.
QJsonObject parsed(const std::string& folder, int n)
{
    const std::string type = readFileBytes(folder + "/type-" + std::to_string(n) + ".txt");
    // KIV_PARSE_FORM is a string literal from the build, joined to its neighbours by the compiler.
    // The type is in single quotes because its semicolon would otherwise end the shell command.
    const std::string command = "python3 '" KIV_PARSE_FORM "' '" + folder + "/body-" + std::to_string(n) + ".bin' '" +
                                type + "'";
    std::string out;
    // If the pipe cannot be opened or the script prints nothing, the text stays empty, the JSON
    // does not parse and the caller gets an empty object. The callers test for that first.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, got);
        pclose(pipe);
    }
    return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
}

class FormPostTest : public ReporterTest {
protected:
    // The base class comes first because it prepares the root that the collector puts its files
    // in. A fatal failure in here keeps googletest from running the test body, so the tests use
    // m_collector without checking it.
    void SetUp() override
    {
        ReporterTest::SetUp();
        startCollector();
    }

    /// A post of the report's fields, in the order the reporter adds them.
    HTTPFormPost::Result postReport(HTTPFormPost& post, const QString& dump)
    {
        // Matches kFields index by index. The comment mixes accented letters with a CR LF, the
        // same line end that separates the parts, and two values are empty to show that such
        // fields are still sent.
        const QString values[] = {"Kiv-Home", "2.1", "", "", QString::fromUtf8("d\xc3\xa9j\xc3\xa0 vu\r\nline"),
                                  "0011223344ff", "1765860000", "-1", ""};
        for (int i = 0; i < 2; ++i)
            post.addField(kFields[i], values[i]);
        // Added third on purpose: the body must carry the file last wherever it was added.
        post.addFile("upload_file_minidump", dump, "application/octet-stream");
        for (int i = 2; i < 9; ++i)
            post.addField(kFields[i], values[i]);
        return post.postAndWait(QString::fromStdString(collectorUrl()));
    }
};

TEST_F(FormPostTest, TheCollectorReadsTheFieldsThenTheDumpByteForByte)
{
    const std::string dump = makeDump("crash.dmp");
    // Two posts with the same content, sent one right after the other, so that the boundary is the
    // part expected to differ.
    HTTPFormPost first, second;
    const HTTPFormPost::Result one = postReport(first, QString::fromStdString(dump));
    const HTTPFormPost::Result two = postReport(second, QString::fromStdString(dump));
    ASSERT_EQ(one.error, QNetworkReply::NoError) << one.errorText.toStdString();
    ASSERT_EQ(two.error, QNetworkReply::NoError);
    EXPECT_EQ(one.body, "CrashID=bp-1\n");
    EXPECT_NE(first.lastBoundary(), second.lastBoundary()) << "two posts in one second";
    // The pattern is anchored at both ends: exactly 27 dashes, then at least one digit and nothing
    // else.
    EXPECT_TRUE(QRegularExpression("^-{27}[0-9]+$").match(first.lastBoundary()).hasMatch()) << first.lastBoundary().data();

    const std::string folder = m_root.path() + "/collector";
    const QJsonObject form = parsed(folder, 1);
    ASSERT_FALSE(form.isEmpty()) << "the body did not parse";
    EXPECT_EQ(form["boundary"].toString().toLatin1(), first.lastBoundary());
    EXPECT_TRUE(form["starts"].toBool()) << "no CR LF before the first boundary";
    EXPECT_TRUE(form["ends"].toBool()) << "closing boundary followed by CR LF";
    const QJsonArray parts = form["parts"].toArray();
    // Nine fields and the dump. It is an assertion because the loop and the lookup of part 9 rely
    // on the count.
    ASSERT_EQ(parts.size(), 10);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(parts[i].toObject()["name"].toString(), kFields[i]);
        EXPECT_TRUE(parts[i].toObject()["filename"].isNull());
    }
    EXPECT_EQ(parts[0].toObject()["value"].toString(), "Kiv-Home");
    EXPECT_EQ(parts[3].toObject()["value"].toString(), "") << "an empty e-mail still goes";
    // The value must come back with its accents and its inner CR LF intact, so a line break inside
    // a field does not end the part.
    EXPECT_EQ(parts[4].toObject()["value"].toString(), QString::fromUtf8("d\xc3\xa9j\xc3\xa0 vu\r\nline"));
    const QJsonObject file = parts[9].toObject();
    EXPECT_EQ(file["name"].toString(), "upload_file_minidump");
    EXPECT_EQ(file["filename"].toString(), "crash.dmp");
    EXPECT_EQ(file["type"].toString(), "application/octet-stream");
    // The script hands the file over as hex, since a JSON string cannot carry arbitrary bytes.
    // dumpBytes() holds a NUL, bytes that are not UTF-8 and a line of dashes, so text handling on
    // the way would show here.
    EXPECT_EQ(QByteArray::fromHex(file["hex"].toString().toLatin1()).toStdString(), dumpBytes());

    const std::vector<RecordedRequest> requests = m_collector->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("User-Agent"), "Mozilla/5.0 (Windows) Kiv");
    EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(m_collector->port()));
    EXPECT_EQ(requests[0].header("Content-Type"), "multipart/form-data; boundary=" + first.lastBoundary().toStdString());
    // The length announced must equal the number of bytes stored, including the closing boundary
    // and its CR LF.
    EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(readFileBytes(folder + "/body-1.bin").size()));
    EXPECT_FALSE(requests[0].has("Referer"));
}

TEST_F(FormPostTest, RefusedUntrustedAndCancelledPostsFail)
{
    const QString dump = QString::fromStdString(makeDump("crash.dmp"));
    setCollectorFile("mode", "refuse\n");
    {
        HTTPFormPost post;
        const HTTPFormPost::Result result = postReport(post, dump);
        EXPECT_NE(result.error, QNetworkReply::NoError);
        // The HTTP status is kept next to the network error, so a refusal by the server can be
        // told from a failed connection.
        EXPECT_EQ(result.httpStatus, 503);
    }
    setCollectorFile("mode", "slow\n");
    {
        QProgressDialog progress;
        HTTPFormPost post(&progress);
        // The timer fires inside the event loop that postAndWait runs, half a second into the slow
        // answer. Emitting the signal takes the place of a click on the cancel button. With the
        // dialog as context, the call is dropped if the dialog is gone first.
        QTimer::singleShot(500, &progress, [&progress] { emit progress.canceled(); });
        const HTTPFormPost::Result result = postReport(post, dump);
        EXPECT_EQ(result.error, QNetworkReply::OperationCanceledError) << result.errorText.toStdString();
    }
    setCollectorFile("mode", "\n");
    // Puts back the configuration saved before the test certificate was added. The collector still
    // runs with the same certificate, but this process no longer trusts it, so the handshake
    // fails.
    QSslConfiguration::setDefaultConfiguration(m_saved);
    {
        HTTPFormPost post;
        const HTTPFormPost::Result result = postReport(post, dump);
        EXPECT_EQ(result.error, QNetworkReply::SslHandshakeFailedError) << result.errorText.toStdString();
    }
    // The refused and the cancelled post were recorded. The third ended during the handshake,
    // before any HTTP was sent, so neither header nor dump left the process.
    EXPECT_EQ(m_collector->requests().size(), 2u) << "an untrusted collector gets nothing";
}

TEST(FormPostParts, FileNamesAndBoundaries)
{
    // A backslash separates folders in the drive-letter path but is an ordinary character in a
    // path that starts with a slash: "/var/log/x\y.dmp" keeps "x\y.dmp" as its name.
    const std::pair<const char*, const char*> names[] = {
        {"C:\\ProgramData\\Dorvane\\Logs\\0a1b.dmp", "0a1b.dmp"},
        {"/var/log/x\\y.dmp", "x\\y.dmp"},
        {"/a/b/c.dmp", "c.dmp"},
        {"plain.dmp", "plain.dmp"},
    };
    for (const auto& n : names)
        EXPECT_EQ(HTTPFormPost::fileNameOf(n.first), n.second) << n.first;

    // A boundary that a part holds is drawn again.
    const QByteArray taken = QByteArray(27, '-') + "321";
    // Each try takes three numbers and writes them last to first: 1, 2, 3 gives "321", which the
    // part holds between other characters, so 4, 5, 6 are drawn and give "654".
    quint32 numbers[] = {1, 2, 3, 4, 5, 6};
    int next = 0;
    const QByteArray boundary =
        HTTPFormPost::makeBoundary({QByteArray("x") + taken + "9y"}, [&] { return numbers[next++]; });
    EXPECT_EQ(boundary, QByteArray(27, '-') + "654");
    // Exactly two tries: one rejected, one accepted, with no number drawn beyond them.
    EXPECT_EQ(next, 6);
}

} // namespace
