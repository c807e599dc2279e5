#pragma once

#include <boost/asio/thread_pool.hpp>

// The shared pool of 4 worker threads: HTTP completions, live-message tasks
// and other short CPU work. A task there never waits on the network, a timer
// or another task: the live messages are parsed on these threads. The pool
// does not catch exceptions: every task posted to it must catch its own.
boost::asio::thread_pool& GetSharedThreadPool();

// Three threads for background work that waits (a picture export fetching
// the avatars it lacks, a refresh of the room's state that asks the
// platform), kept apart from the shared pool so that a silent host never
// holds up the live messages. Tasks catch their own exceptions here too.
boost::asio::thread_pool& GetBackgroundLane();
