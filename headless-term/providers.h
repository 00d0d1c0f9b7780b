// The interfaces through which the terminal hands bells, titles, control
// strings, notifications, prompt marks, its recording and pixel sizes to the
// program embedding it, with the do-nothing forms installed by default.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantel::term {

class BellProvider {
 public:
  virtual ~BellProvider() = default;
  virtual void Ring() = 0;
};

// Called with the terminal's write lock held: must not call back into it.
class TitleProvider {
 public:
  virtual ~TitleProvider() = default;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void PushTitle() = 0;
  virtual void PopTitle() = 0;
};

// Receives APC, PM or SOS strings (one interface per kind below).
class StringProvider {
 public:
  virtual ~StringProvider() = default;
  virtual void Receive(std::string_view data) = 0;
};
class APCProvider : public StringProvider {};
class PMProvider : public StringProvider {};
class SOSProvider : public StringProvider {};

class ClipboardProvider {
 public:
  virtual ~ClipboardProvider() = default;
  virtual std::string Read(char selector) = 0;
  virtual void Write(char selector, std::string_view data) = 0;
};

class RecordingProvider {
 public:
  virtual ~RecordingProvider() = default;
  virtual void Record(std::string_view data) = 0;
  virtual std::string Data() const = 0;
  virtual void Clear() = 0;
};

// The fields of an OSC 99 desktop notification. The terminal does not look
// inside; it hands the request to the notification provider.
struct NotificationRequest {
  std::string ID;                 // i=
  bool Done = true;               // d=0 means more chunks follow
  std::string PayloadType;        // p= (title, body, ...); empty means title
  bool Base64 = false;            // e=1: the data is base64
  std::vector<std::string> Actions;  // a=, comma separated
  bool CloseTracking = false;     // c=1
  int Timeout = -1;               // w=, milliseconds
  std::string AppName;            // f=
  std::string Type;               // t=
  std::string IconName;           // n=
  std::string IconCacheID;        // g=
  std::string Sound;              // s=
  int Urgency = -1;               // u=
  std::string Occasion;           // o=
  std::string Data;               // the payload after the metadata
  bool operator==(const NotificationRequest&) const = default;
};

class NotificationProvider {
 public:
  virtual ~NotificationProvider() = default;
  // A non-empty answer is written back to the program as the reply.
  virtual std::string Notify(const NotificationRequest& request) = 0;
};

// Shell-integration marks; called with the terminal's write lock held.
class SemanticPromptHandler {
 public:
  virtual ~SemanticPromptHandler() = default;
  virtual void OnMark(int kind, int exit_code) = 0;
};

class SizeProvider {
 public:
  virtual ~SizeProvider() = default;
  virtual std::pair<int, int> CellSizePixels() = 0;    // width, height
  virtual std::pair<int, int> WindowSizePixels() = 0;  // width, height
};

class NoopBell final : public BellProvider {
 public:
  void Ring() override {}
};
class NoopTitle final : public TitleProvider {
 public:
  void SetTitle(const std::string&) override {}
  void PushTitle() override {}
  void PopTitle() override {}
};
class NoopAPC final : public APCProvider {
 public:
  void Receive(std::string_view) override {}
};
class NoopPM final : public PMProvider {
 public:
  void Receive(std::string_view) override {}
};
class NoopSOS final : public SOSProvider {
 public:
  void Receive(std::string_view) override {}
};
class NoopClipboard final : public ClipboardProvider {
 public:
  std::string Read(char) override { return {}; }
  void Write(char, std::string_view) override {}
};
class NoopRecording final : public RecordingProvider {
 public:
  void Record(std::string_view) override {}
  std::string Data() const override { return {}; }
  void Clear() override {}
};
class NoopNotification final : public NotificationProvider {
 public:
  std::string Notify(const NotificationRequest&) override { return {}; }
};

}  // namespace vantel::term
