// The store's one connection with every access serialised: a write runs in
// one transaction, committed when the body returns and rolled back when it
// throws; a read runs in one read transaction and sees one state of the file.
// Bodies must not call back into the same queue.
#pragma once

#include <filesystem>
#include <mutex>
#include <type_traits>
#include <utility>

#include "storage/Database.h"

namespace rilo {

class DatabaseQueue {
public:
    // Throws DatabaseError when the file cannot be opened.
    explicit DatabaseQueue(const std::filesystem::path& path) : database_(path) {}

    template <typename Body>
    auto write(Body&& body) -> std::invoke_result_t<Body, Database&> {
        return inTransaction("BEGIN IMMEDIATE TRANSACTION", std::forward<Body>(body));
    }

    template <typename Body>
    auto read(Body&& body) -> std::invoke_result_t<Body, Database&> {
        return inTransaction("BEGIN DEFERRED TRANSACTION", std::forward<Body>(body));
    }

private:
    template <typename Body>
    auto inTransaction(const char* begin, Body&& body) -> std::invoke_result_t<Body, Database&> {
        std::lock_guard lock(mutex_);
        database_.execute(begin);
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Body, Database&>>) {
                body(database_);
                database_.execute("COMMIT TRANSACTION");
            } else {
                auto result = body(database_);
                database_.execute("COMMIT TRANSACTION");
                return result;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }

    // The engine may already have rolled back (a full disk, an I/O error);
    // the original error is the one worth reporting.
    void rollbackQuietly() noexcept {
        if (database_.isAutocommit()) return;
        try {
            database_.execute("ROLLBACK TRANSACTION");
        } catch (...) {
        }
    }

    std::mutex mutex_;
    Database database_;
};

}  // namespace rilo
