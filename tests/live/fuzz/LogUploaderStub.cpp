// The fuzzer exercises the packet codec alone: the uploader it offers every
// text to stays a disabled shell here, without gRPC, protobuf or settings.

#include "LogUploader.h"

class LogUploader::Impl {};

LogUploader& LogUploader::GetInstance()
{
    static LogUploader instance{ProcessInstance{}};
    return instance;
}

LogUploader::LogUploader(ProcessInstance) {}
LogUploader::~LogUploader() = default;

void LogUploader::Submit(std::string_view) {}
