/*
 * Helpers for the widget tests: a compact one-line form of XML pages for comparison, a copier for
 * sample widgets, and a Python HTTP server that runs as a child process for as long as its
 * HttpFixture lives.
 */
#include "ZumletTestSupport.h"

#include <QDomElement>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Recursive; nodes other than text and elements print nothing. For example, <a y="2"
// x="1"><b/>t</a> gives a(x=1,y=2)[b() "t"].
void outline(const QDomNode& node, std::ostringstream& out)
{
    if (node.isText()) {
        out << '"' << node.toText().data().toStdString() << '"';
        return;
    }
    if (!node.isElement()) return;
    const QDomElement element = node.toElement();
    out << element.tagName().toStdString() << '(';
    // Sorted by name, because the DOM's attribute map promises no order and the outlines are
    // compared as text.
    std::map<std::string, std::string> attributes;
    const QDomNamedNodeMap map = element.attributes();
    for (int i = 0; i < map.count(); ++i)
        attributes[map.item(i).nodeName().toStdString()] = map.item(i).nodeValue().toStdString();
    bool first = true;
    for (const auto& attribute : attributes) {
        out << (first ? "" : ",") << attribute.first << '=' << attribute.second;
        first = false;
    }
    out << ')';
    if (!element.hasChildNodes()) return;
    out << '[';
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child != element.firstChild()) out << ' ';
        outline(child, out);
    }
    out << ']';
}

} // namespace

std::string pageOutline(const std::string& xml)
{
    QDomDocument document;
    QString error;
    if (!document.setContent(QByteArray::fromStdString(xml), &error)) return "!" + error.toStdString();
    std::ostringstream out;
    outline(document.documentElement(), out);
    return out.str();
}

void copySampleWidgets(const std::string& folders, const std::string& target)
{
    namespace fs = std::filesystem;
    fs::create_directories(target);
    std::istringstream names(folders);
    std::string name;
    while (std::getline(names, name, ','))
        fs::copy(std::string(KIV_ZUMLET_SAMPLES) + "/" + name, target + "/" + name, fs::copy_options::recursive);
}

HttpFixture::HttpFixture()
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execlp("python3", "python3", KIV_ZUMLET_HTTP_FIXTURE, static_cast<char*>(nullptr));
        // _exit skips the exit handlers and stream buffers copied from the parent.
        _exit(127);
    }
    // The parent must drop its copy of the write end; otherwise, if the child died without
    // printing a port, the read below would never see end of file.
    close(in[0]);
    close(out[1]);
    m_stdin = in[1];
    // The first line is the port; nothing when the server did not start.
    FILE* reader = fdopen(out[0], "r");
    if (reader) {
        if (std::fscanf(reader, "%d", &m_port) != 1) m_port = 0;
        std::fclose(reader);
    }
}

HttpFixture::~HttpFixture()
{
    if (m_stdin >= 0) close(m_stdin);
    // A failed fork leaves -1, and kill(-1) would signal every process it may reach. waitpid then
    // reaps the child.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

std::string HttpFixture::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}
