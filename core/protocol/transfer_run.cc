#include "core/protocol/transfer_run.h"

#include <functional>

#include <vector>

#include "base/format.h"
#include "core/protocol/frame.h"

namespace vantel::protocol {

const base::Error& kErrDownloadCancelled = base::Sentinel("download: cancelled by user");

namespace {
base::Error Rejected(std::string reason) {
  std::string text = reason;
  return base::Error::Make(TransferRejected{std::move(reason)}, std::move(text));
}
}  // namespace

base::Result<UploadResult> RunUpload(base::Reader& in, base::Writer& out, const UploadInit& init,
                                     UploadSource& source, std::size_t chunk, const UploadHooks& hooks) {
  if (chunk == 0 || chunk > MaxFrame - 1) chunk = MaxFrame - 1;
  VANTEL_TRY(WriteUploadInit(out, init));
  VANTEL_ASSIGN_OR_RETURN(TransferFrame first, ReadTransferFrame(in));
  UploadResult res;
  if (first.sub == transfer::kUploadAck) {
    VANTEL_ASSIGN_OR_RETURN(UploadAck ack, DecodeUploadAck(first.body));
    return Rejected(ack.error);
  }
  if (first.sub != transfer::kUploadOffset) {
    return base::Errorf("upload: expected offset frame, got sub %#x", first.sub);
  }
  VANTEL_ASSIGN_OR_RETURN(res.offset, DecodeUploadOffset(first.body));
  if (res.offset != 0) {
    if (!init.resume) {
      return base::Errorf("upload: daemon reported resume offset %d, only 0 is supported", res.offset);
    }
    if (res.offset > init.total_size) {
      return base::Errorf("upload: daemon reported resume offset %d past the size %d", res.offset,
                          init.total_size);
    }
  }
  VANTEL_TRY(source.Seek(res.offset));
  if (res.offset > 0 && hooks.progress) hooks.progress(res.offset, init.total_size);
  std::string buf(1 + chunk, '\0');
  buf[0] = static_cast<char>(transfer::kData);
  std::int64_t total = res.offset;
  for (;;) {
    base::Result<std::size_t> n = source.Read(buf.data() + 1, chunk);
    if (!n.ok()) {
      if (base::Is(n.error(), base::kEOF)) break;
      return n.error();
    }
    if (*n == 0) return base::Errorf("upload: the source read nothing");
    if (hooks.gate) VANTEL_TRY(hooks.gate());
    VANTEL_TRY(WriteFrame(out, std::string_view(buf.data(), 1 + *n)));
    total += static_cast<std::int64_t>(*n);
    res.sent += static_cast<std::int64_t>(*n);
    if (hooks.progress) hooks.progress(total, init.total_size);
  }
  if (total != init.total_size) {
    return base::Errorf("upload: sent %d bytes, expected %d (source truncated?)", total, init.total_size);
  }
  VANTEL_TRY(WriteTransfer(out, transfer::kEnd, ""));
  if (hooks.before_ack) hooks.before_ack();
  VANTEL_ASSIGN_OR_RETURN(TransferFrame last, ReadTransferFrame(in));
  if (last.sub != transfer::kUploadAck) return base::Errorf("upload: expected ack frame, got sub %#x", last.sub);
  VANTEL_ASSIGN_OR_RETURN(UploadAck ack, DecodeUploadAck(last.body));
  if (!ack.ok) return Rejected(ack.error);
  return res;
}

base::Result<DownloadResult> RunDownload(base::Reader& in, base::Writer& out, std::string_view path,
                                         std::string_view sid, DownloadSink& sink) {
  VANTEL_TRY(WriteDownloadInit(out, path, sid));
  VANTEL_ASSIGN_OR_RETURN(TransferFrame first, ReadTransferFrame(in));
  if (first.sub != transfer::kDownloadMeta) {
    return base::Errorf("download: expected meta frame, got sub %#x", first.sub);
  }
  DownloadResult res;
  VANTEL_ASSIGN_OR_RETURN(res.meta, DecodeDownloadMeta(first.body));
  if (!res.meta.error.empty()) return base::Errorf("download: %s", res.meta.error);
  if (res.meta.size < 0) return base::Errorf("download: negative meta size %d", res.meta.size);
  base::Result<std::int64_t> from = sink.Begin(res.meta);
  if (!from.ok()) {
    // Tell the daemon before giving up; the stream ends either way.
    (void)WriteTransfer(out, transfer::kCancel, "");
    return from.error();
  }
  // From here the sink is closed once, at the end frame at the latest.
  bool closed = false;
  auto closeOnce = [&]() -> base::Error {
    if (closed) return {};
    closed = true;
    return sink.Close();
  };
  struct CloseOnExit {
    std::function<base::Error()> close;
    ~CloseOnExit() { (void)close(); }
  } on_exit{closeOnce};
  res.offset = *from;
  if (res.offset < 0) return base::Errorf("download: negative resume offset %d", res.offset);
  VANTEL_TRY(WriteOffset(out, transfer::kDownloadFrom, res.offset));
  std::string buf;
  for (;;) {
    VANTEL_ASSIGN_OR_RETURN(TransferFrameView f, ReadTransferFrameInto(in, buf));
    switch (f.sub) {
      case transfer::kData:
        VANTEL_TRY(sink.Write(f.body));
        res.received += static_cast<std::int64_t>(f.body.size());
        break;
      case transfer::kEnd:
        VANTEL_TRY(closeOnce());
        break;
      case transfer::kDownloadAck: {
        VANTEL_ASSIGN_OR_RETURN(DownloadAck ack, DecodeDownloadAck(f.body));
        if (!ack.ok) {
          return base::Error::Make(TransferRejected{ack.error}, base::Sprintf("download rejected: %s", ack.error));
        }
        VANTEL_TRY(closeOnce());
        res.skipped = ack.skipped;
        return res;
      }
      default:
        return base::Errorf("download: unexpected frame sub %#x", f.sub);
    }
  }
}

}  // namespace vantel::protocol
