#pragma once

#include <boost/asio/thread_pool.hpp>

// The shared pool of 4 worker threads: HTTP completions, live-message tasks
// and background work. The pool does not catch exceptions: every task posted
// to it must catch its own.
boost::asio::thread_pool& GetSharedThreadPool();
