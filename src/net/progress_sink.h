// Where the delivery clients write their progress texts.
//
// The configuration utility's test dialog passes a sink that adds each text
// to its list as a new line; the monitor passes none (an empty function),
// and then the texts go nowhere.
#pragma once

#include <functional>
#include <string>

namespace twrv::net {

using ProgressSink = std::function<void(const std::string& text)>;

// Hands text to the sink when there is one.
inline void Progress(const ProgressSink& sink, const std::string& text) {
    if (sink) sink(text);
}

}  // namespace twrv::net
