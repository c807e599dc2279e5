#pragma once

// How BiliApiUtil::Unpack spreads the packets of one run over TBB workers.
// The benchmark switches it to compare the forms; the program keeps the
// default.

#include <atomic>

enum class PacketParallelism {
    Sequential,      // every packet in the calling thread
    CompressedOnly,  // JSON packets in the caller, compressed ones in parallel when there are two or more
    EveryPacket,     // one task per packet
};

struct CodecTuning {
    std::atomic<PacketParallelism> packets{PacketParallelism::CompressedOnly};
};

CodecTuning& GetCodecTuning();
