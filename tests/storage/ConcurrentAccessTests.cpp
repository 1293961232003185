// The store shared with other processes: a second instance, a backup tool or
// a sync client may hold the file's lock for a while, and two instances may
// create the store at the same moment.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "storage/DatabaseError.h"
#include "tests/storage/StoreFixture.h"
#include "tests/support/WaitUntil.h"

using namespace store_test;
using namespace std::chrono_literals;

namespace {

// A child process that takes the file's exclusive lock, says so through a
// pipe, and commits after `hold`, or when released when no hold is given, so
// that "longer than the time-out" holds however slow the machine is (at most
// the hang bound, so that a wrong time-out fails the test instead of hanging).
class LockHolder {
public:
    LockHolder(const fs::path& file, std::optional<std::chrono::milliseconds> hold) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0) throw std::runtime_error("pipe");
        std::fflush(nullptr);  // the child must not repeat what is still buffered
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            sqlite3* db = nullptr;
            const bool locked = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                                sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
            const char answer = locked ? '1' : '0';
            (void)::write(ready[1], &answer, 1);
            if (!locked) ::_exit(1);
            pollfd released{release_[0], POLLIN, 0};
            (void)::poll(&released, 1, static_cast<int>(hold.value_or(testsupport::hangBound()).count()));
            ::_exit(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char answer = '0';
        locked_ = child_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == '1';
        ::close(ready[0]);
    }
    ~LockHolder() { (void)finish(); }
    [[nodiscard]] bool locked() const { return locked_; }
    // Releases the lock if still held and waits for the child; true when it committed.
    bool finish() {
        if (release_[1] >= 0) ::close(std::exchange(release_[1], -1));
        if (child_ <= 0) return false;
        int status = 0;
        ::waitpid(std::exchange(child_, -1), &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    int release_[2] = {-1, -1};
    pid_t child_ = -1;
    bool locked_ = false;
};

rilo::DictationEntry entry(const std::string& text, TimePoint time) {
    return rilo::DictationEntry(platform::Uuid(), text, text, "general", 1.0, 0, time);
}

}  // namespace

TEST_F(StoreTest, AWriteWaitsForAnotherProcessesLockUpToTheBusyTimeout) {
    struct Case {
        std::optional<std::chrono::milliseconds> hold;  // none: until the write has failed
        bool written;
    };
    const std::vector<Case> cases = {
        {200ms, true},
        {std::nullopt, false},
    };
    auto& opened = open();
    std::size_t stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hold ? std::to_string(c.hold->count()) + " ms" : "until released");
        LockHolder holder(file, c.hold);
        ASSERT_TRUE(holder.locked());
        try {
            opened.saveDictation(entry("while locked", clock.now()));
            EXPECT_TRUE(c.written);
            ++stored;
        } catch (const rilo::DatabaseError& error) {
            EXPECT_FALSE(c.written) << error.what();
            EXPECT_EQ(error.resultCode(), SQLITE_BUSY);
            EXPECT_FALSE(error.isUnreadableFile());
        }
        EXPECT_TRUE(holder.finish());
        // Once the lock is gone the same connection writes again.
        opened.saveDictation(entry("after the lock", clock.now()));
        ++stored;
        EXPECT_EQ(opened.getRecentDictations(-1).size(), stored);
    }
}

TEST_F(StoreTest, ProcessesCreatingTheStoreAtTheSameMomentAllSucceed) {
    constexpr int processes = 4;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(folder);
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<pid_t> children;
        std::fflush(nullptr);
        for (int i = 0; i < processes; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(start[1]);
                char ignored;
                (void)::read(start[0], &ignored, 1);  // returns when the parent closes its end
                try {
                    platform::InMemorySecretStore childSecrets;
                    rilo::DatabaseStorage created(file, childSecrets, clock);
                    // A forked child repeats its parent's random identifiers, so each gets its own.
                    const auto id =
                        platform::Uuid::fromString("00000000-0000-4000-8000-00000000000" + std::to_string(i));
                    created.addWord(rilo::CustomWord{id.value(), "word " + std::to_string(i), std::nullopt,
                                                     std::nullopt, 0, clock.now(), clock.now(), false});
                    ::_exit(0);
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "process %d: %s\n", i, error.what());
                    ::_exit(1);
                }
            }
            ASSERT_GT(child, 0);
            children.push_back(child);
        }
        ::close(start[0]);
        ::close(start[1]);
        int succeeded = 0;
        for (const pid_t child : children) {
            int status = 0;
            ::waitpid(child, &status, 0);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++succeeded;
        }
        EXPECT_EQ(succeeded, processes);
        EXPECT_EQ(open().getAllWords().size(), static_cast<std::size_t>(succeeded));
        EXPECT_EQ(rawText(file, "SELECT COUNT(*) FROM appliedMigrations"), "2");
        store.reset();
    }
}
