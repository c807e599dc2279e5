#include "SharedThreadPool.h"

boost::asio::thread_pool& GetSharedThreadPool()
{
    static boost::asio::thread_pool pool(4);
    return pool;
}

boost::asio::thread_pool& GetBackgroundLane()
{
    static boost::asio::thread_pool lane(3);
    return lane;
}
