// Values bound to the current call for as long as it runs, the way the
// synthesis managers hand their per-manager resources to static engine code:
// a binding holds on the thread that made it until its operation returns or
// throws, nested bindings shadow outer ones, and work handed to another
// thread sees the bindings only when it was wrapped with bind() where it was
// made. A thread started any other way sees nothing.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace sonavex {

class TaskLocalBindings {
public:
    struct Node {
        const void* key;
        std::any value;
        std::shared_ptr<const Node> parent;
    };
    // The bindings in force on this thread, innermost first; shared, never
    // modified, so a captured chain stays valid after the binding has ended.
    using Snapshot = std::shared_ptr<const Node>;

    [[nodiscard]] static Snapshot capture() noexcept;

    // Makes `snapshot` the bindings of this thread until destroyed, then
    // puts back what was there before.
    class Adopt {
    public:
        explicit Adopt(Snapshot snapshot) noexcept;
        ~Adopt();
        Adopt(const Adopt&) = delete;
        Adopt& operator=(const Adopt&) = delete;

    private:
        Snapshot previous_;
    };

    // A job that, wherever it runs, sees the bindings in force here and now.
    template <class Job>
    [[nodiscard]] static auto bind(Job job) {
        return [snapshot = capture(), job = std::move(job)](auto&&... arguments) mutable -> decltype(auto) {
            Adopt adopted(snapshot);
            return job(std::forward<decltype(arguments)>(arguments)...);
        };
    }

    // The innermost value bound under `key` on this thread, or null.
    [[nodiscard]] static const std::any* find(const void* key) noexcept;
};

// One named value; the object's address is its identity, so keep instances
// static. Binding an absent value is allowed and hides an outer binding.
template <class T>
class TaskLocal {
public:
    [[nodiscard]] std::optional<T> get() const {
        const std::any* bound = TaskLocalBindings::find(this);
        if (bound == nullptr) return std::nullopt;
        return std::any_cast<const std::optional<T>&>(*bound);
    }

    template <class Operation>
    decltype(auto) withValue(std::optional<T> value, Operation&& operation) const {
        auto node = std::make_shared<TaskLocalBindings::Node>(
            TaskLocalBindings::Node{this, std::move(value), TaskLocalBindings::capture()});
        TaskLocalBindings::Adopt scope(std::move(node));
        return std::forward<Operation>(operation)();
    }
};

}  // namespace sonavex
