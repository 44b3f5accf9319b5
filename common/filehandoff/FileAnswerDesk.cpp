#include "kiv/filehandoff/FileAnswerDesk.h"

#include <mutex>

namespace kiv::filehandoff {

namespace {
std::atomic<uint64_t> g_answered{0};
} // namespace

FileAnswerDesk& FileAnswerDesk::instance()
{
    // Never destroyed: a relay may still ask at the process's exit.
    static auto* const desk = new FileAnswerDesk();
    return *desk;
}

void FileAnswerDesk::install(FileAnswerer* answerer, uint16_t port)
{
    std::unique_lock<std::shared_mutex> hold(m_lock);
    m_answerer = answerer;
    m_port = answerer != nullptr ? port : 0;
}

void FileAnswerDesk::withdraw(FileAnswerer* answerer)
{
    // The exclusive hold waits for the answers under way: the answerer may
    // be destroyed (its module unloaded) once this returns.
    std::unique_lock<std::shared_mutex> hold(m_lock);
    if (m_answerer != answerer)
        return;
    m_answerer = nullptr;
    m_port = 0;
}

bool FileAnswerDesk::answer(const char* request, std::size_t length, FileAnswer& answer)
{
    std::shared_lock<std::shared_mutex> hold(m_lock);
    if (m_answerer == nullptr || !m_answerer->answerFileRequest(request, length, answer))
        return false;
    ++g_answered;
    return true;
}

uint64_t FileAnswerDesk::answeredInProcess()
{
    return g_answered.load();
}

} // namespace kiv::filehandoff
