#pragma once

// How BiliApiUtil::Unpack spreads the packets of one frame over TBB workers.
// The caller passes it with each frame; the program uses the default, the
// benchmarks switch it to compare the forms.

enum class PacketParallelism {
    Sequential,      // every packet in the calling thread
    CompressedOnly,  // JSON packets in the caller, compressed ones in parallel when there are two or more
    EveryPacket,     // one task per packet
};

struct CodecTuning {
    PacketParallelism packets = PacketParallelism::CompressedOnly;
};
