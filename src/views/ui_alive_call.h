// Runs a call that may block for as long as a person takes (the keyring asking for its password)
// without freezing the window: the call runs on a helper thread while the UI thread waits in a
// local event loop. Meanwhile the window repaints, timers fire and the desktop's "is it
// responding" pings are answered, but no user input reaches a widget and no object that is
// deleted later goes away before the wait is over, so the caller finds everything as it left it.
// The call's result, or its exception, comes back on the calling thread.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvanta {

// Runs `work` as described above and rethrows whatever it threw. Away from the UI thread, or
// when no helper thread can be had, `work` runs on the calling thread.
void wait_keeping_ui_alive(const std::function<void()>& work);

template <typename Call>
std::invoke_result_t<Call&> run_keeping_ui_alive(Call call) {
    using Result = std::invoke_result_t<Call&>;
    if constexpr (std::is_void_v<Result>) {
        wait_keeping_ui_alive([&call] { call(); });
    } else {
        std::optional<Result> result;
        wait_keeping_ui_alive([&call, &result] { result.emplace(call()); });
        return std::move(*result);
    }
}

}  // namespace orvanta
