// A list from standard input, as a host's pipe hands it over: read to its end, and a wait on a silent pipe ended
// by a cancel (the process asked to end) rather than held until the host writes or closes.
#include "List.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// The test process's standard input replaced by a pipe the test writes, put back afterwards.
class PipedInput {
public:
    PipedInput() {
#ifdef _WIN32
        m_saved = GetStdHandle(STD_INPUT_HANDLE);
        CreatePipe(&m_reader, &m_writer, nullptr, 0);
        SetStdHandle(STD_INPUT_HANDLE, m_reader);
#else
        m_saved = dup(STDIN_FILENO);
        int ends[2] = {-1, -1};
        if (pipe(ends) == 0) {
            dup2(ends[0], STDIN_FILENO);
            close(ends[0]);
            m_writer = ends[1];
        }
#endif
    }
    ~PipedInput() {
        closeWriter();
#ifdef _WIN32
        SetStdHandle(STD_INPUT_HANDLE, m_saved);
        CloseHandle(m_reader);
#else
        dup2(m_saved, STDIN_FILENO);
        close(m_saved);
#endif
    }

    bool write(const std::string& bytes) {
#ifdef _WIN32
        DWORD written = 0;
        return WriteFile(m_writer, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size();
#else
        return ::write(m_writer, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
#endif
    }
    void closeWriter() {
#ifdef _WIN32
        if (m_writer) CloseHandle(m_writer);
        m_writer = nullptr;
#else
        if (m_writer >= 0) close(m_writer);
        m_writer = -1;
#endif
    }

private:
#ifdef _WIN32
    HANDLE m_saved = nullptr, m_reader = nullptr, m_writer = nullptr;
#else
    int m_saved = -1, m_writer = -1;
#endif
};

TEST(StandardInput, IsReadToItsEnd) {
    PipedInput input;
    std::atomic<bool> cancelled{false};
    const retrieval::ListSource source = retrieval::listSource("-", &cancelled);
    ASSERT_TRUE(input.write("3526\n35"));
    std::string piece, failure, all;
    ASSERT_EQ(source(piece, failure), retrieval::ListRead::more);
    all += piece;
    ASSERT_TRUE(input.write("27\n"));
    input.closeWriter();
    retrieval::ListRead read;
    while ((read = source(piece, failure)) == retrieval::ListRead::more)
        all += piece;
    EXPECT_EQ(read, retrieval::ListRead::end) << failure;
    EXPECT_EQ(all, "3526\n3527\n");
}

TEST(StandardInput, ASilentPipeIsLeftWhenCancelled) {
    PipedInput input; // written by nobody, and never closed while the source waits
    std::atomic<bool> cancelled{false};
    const retrieval::ListSource source = retrieval::listSource("-", &cancelled);
    retrieval::ListRead read = retrieval::ListRead::more;
    std::thread waiting([&] {
        std::string piece, failure;
        read = source(piece, failure);
    });
    cancelled = true;
    waiting.join(); // a source that kept waiting would hold the test here until its time-out
    EXPECT_EQ(read, retrieval::ListRead::cancelled);
}

} // namespace
