#pragma once

#include <functional>
#include <memory>

// Work the program sees to its end before it quits: a job and the clean-up
// its completion does (a cancelled extraction's output removed, a new
// archive put in place or its temporary file deleted). Whoever starts such a
// job takes a token and captures it in the job's completion: the token is
// held until the completion has run, or has been dropped unrun. The quit
// rule waits until no token is held.
//
// Tokens are taken and dropped on any thread.
namespace PendingWork {

using Token = std::shared_ptr<const void>;

Token begin();

// Tokens held now.
int count();

// Runs on the main thread after the last token held was dropped. One
// handler at a time: a call replaces it, nullptr removes it.
void setIdleHandler(std::function<void()> handler);

} // namespace PendingWork
