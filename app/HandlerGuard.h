#pragma once

#include <QObject>

#include <memory>
#include <type_traits>
#include <utility>

// Every event handler of the window runs through this guard: an exception that escapes a
// handler ends that handler, is shown in the error box and written to the program's log output
// with the handler's name (so that a fault an operator reports can be traced), and the program
// goes on. Qt itself must never see an exception leave a slot.
namespace HandlerGuard {

// A handler to run, referred to, not copied: a dispatch (a thousand a second from a streaming
// device) allocates nothing. It must outlive the call it is given to.
class HandlerRef {
public:
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, HandlerRef>>>
    HandlerRef(F&& handler) noexcept // NOLINT: converts from any callable, as std::function does
        : m_handler(const_cast<void*>(static_cast<const void*>(std::addressof(handler))))
        , m_call([](void* h) { (*static_cast<std::remove_reference_t<F>*>(h))(); }) {}
    void operator()() const { m_call(m_handler); }

private:
    void* m_handler;
    void (*m_call)(void*);
};

// Runs `handler`, named `name` in the log output, showing whatever escapes it. Nested
// dispatches are guarded on their own, so a failure inside a field's change handler ends only
// that handler. Returns false on a failure.
bool run(const char* name, HandlerRef handler) noexcept;

// The logging category that traces every dispatch by the handler's name, at debug level: off
// unless asked for (QT_LOGGING_RULES="zeltor.handlers.debug=true"), to follow which handlers an
// operator's action ran.
inline constexpr const char* TraceCategory = "zeltor.handlers";

namespace detail {
// Calls a handler with the signal's arguments, or with none when it takes none.
template <typename Handler, typename... Args> void invoke(const Handler& handler, Args&&... args) {
    if constexpr (std::is_invocable_v<const Handler&, Args...>)
        handler(std::forward<Args>(args)...);
    else
        handler();
}
} // namespace detail

} // namespace HandlerGuard

// connect() for event handlers: `handler`, named `name`, runs through the guard. It may take
// the signal's arguments or none of them. `name` must outlive the connection (a literal).
template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection guardedConnect(Sender* sender, Signal signal, const QObject* context,
                                       const char* name, Handler handler) {
    return QObject::connect(sender, signal, context, [name, handler](auto&&... args) -> void {
        HandlerGuard::run(name, [&] {
            HandlerGuard::detail::invoke(handler, std::forward<decltype(args)>(args)...);
        });
    });
}
