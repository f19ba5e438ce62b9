#pragma once
// A stand-in for the maker's web service on 127.0.0.1 (cpp-httplib, a port the system picks): desktop
// sign-in (login-init, exchange, OAuth callback), refresh, logout, the audio upload and /polish.
//
// It behaves like a small real service: codes are one-time, refresh tokens rotate (the old one is
// revoked), bearer tokens are checked. Any endpoint can be scripted to answer a queue of canned
// replies first (status and body, after a delay or held until the test releases it), and every
// request is recorded as it arrives.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "support/loopback_server.hpp"

namespace zandrel::testing {

class MockMakerService {
 public:
  struct Seen {
    std::string path;
    std::string authorization;  // empty when none
    std::string user_agent;
    std::string app_version;    // x-app-version
    std::string body;
    std::map<std::string, std::string> fields;  // multipart fields (name -> content)
    std::string audio;                           // the multipart file part "audio"
  };
  struct Reply {
    int status;
    std::string body;
    std::chrono::milliseconds delay{0};
    bool held = false;  // sent only once `release_held` lets it go
  };

  MockMakerService() {
    server_.Post(R"(/auth/desktop/login-init)", [this](const auto& req, auto& res) {
      handle(req, res, [&] {
        std::lock_guard lock(mutex_);
        reply_json(res, 200, R"({"loginSession":"ls-)" + std::to_string(++counter_) + "\"}");
      });
    });
    server_.Post(R"(/auth/desktop/exchange)", [this](const auto& req, auto& res) {
      handle(req, res, [&] { exchange(req, res, false); });
    });
    server_.Post(R"(/auth/desktop/callback)", [this](const auto& req, auto& res) {
      handle(req, res, [&] { exchange(req, res, true); });
    });
    server_.Post(R"(/auth/desktop/refresh)", [this](const auto& req, auto& res) {
      handle(req, res, [&] { refresh(req, res); });
    });
    server_.Post(R"(/auth/logout)", [this](const auto& req, auto& res) {
      handle(req, res, [&] {
        if (!authorized(req)) return reply_json(res, 401, R"({"message":"Unauthorized"})");
        std::lock_guard lock(mutex_);
        access_tokens_.erase(bearer(req));
        reply_json(res, 200, "{}");
      });
    });
    server_.Post(R"(/transcription/audio)", [this](const auto& req, auto& res) {
      handle(req, res, [&] {
        if (!authorized(req)) return reply_json(res, 401, R"({"code":"unauthorized"})");
        if (!req.has_file("audio") || req.get_file_value("audio").content.rfind("RIFF", 0) != 0)
          return reply_json(res, 400, R"({"code":"bad_audio"})");
        reply_json(res, 200, R"({"text":"  hello from the cloud  ","language":"en","duration_ms":42})");
      });
    });
    server_.Post(R"(/polish)", [this](const auto& req, auto& res) {
      handle(req, res, [&] {
        if (!authorized(req)) return reply_json(res, 401, R"({"detail":"no"})");
        auto body = json::parse(req.body);
        std::string text = body ? (*body)["text"].template get<std::string>() : std::string();
        std::string mode = body ? (*body)["mode"].template get<std::string>() : std::string();
        json::Writer w;
        w.begin_object().key("polished").string("[" + mode + "] " + text).end_object();
        reply_json(res, 200, std::move(w).str());
      });
    });
    server_.Get(R"(/auth/me)", [this](const auto& req, auto& res) {
      handle(req, res, [&] {
        if (!authorized(req)) return reply_json(res, 401, R"({"message":"Unauthorized"})");
        reply_json(res, 200, R"({"id":"user-1","email":"ada@example.com"})");
      });
    });
    running_.emplace(server_);
  }
  ~MockMakerService() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    released_cv_.notify_all();
    running_.reset();  // before the state its handlers use
  }

  [[nodiscard]] std::string origin() const { return running_->origin(); }

  // The next replies of `path`, before its normal behaviour.
  void script(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    scripted_[path].push_back(std::move(reply));
  }
  // A one-time desktop code, as the web sign-in page would hand to the browser.
  std::string issue_desktop_code() {
    std::lock_guard lock(mutex_);
    std::string code = "dc-" + std::to_string(++counter_);
    codes_.insert(code);
    return code;
  }
  // A valid access token (as if a sign-in had happened at the service).
  std::string issue_access_token() {
    std::lock_guard lock(mutex_);
    std::string token = "at-" + std::to_string(++counter_);
    access_tokens_.insert(token);
    return token;
  }
  std::string issue_refresh_token() {
    std::lock_guard lock(mutex_);
    std::string token = "rt-" + std::to_string(++counter_);
    refresh_tokens_.insert(token);
    return token;
  }

  std::vector<Seen> seen(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<Seen> out;
    for (const auto& s : seen_)
      if (s.path == path) out.push_back(s);
    return out;
  }
  std::size_t count(const std::string& path) const { return seen(path).size(); }
  // Whether `token` is an access token the service handed out and has not revoked since.
  bool access_token_live(const std::string& token) const {
    std::lock_guard lock(mutex_);
    return access_tokens_.count(token) > 0;
  }

  // Lets one held reply (the oldest waiting, or the next to arrive) be sent.
  void release_held() {
    {
      std::lock_guard lock(mutex_);
      ++released_;
    }
    released_cv_.notify_all();
  }

  std::atomic<std::int64_t> expires_in{3600};
  std::atomic<bool> send_refresh_token{true};

 private:
  template <class F>
  void handle(const httplib::Request& req, httplib::Response& res, F&& normal) {
    Seen s{req.path, req.get_header_value("Authorization"), req.get_header_value("User-Agent"),
           req.get_header_value("x-app-version"), req.body, {}, {}};
    for (const auto& [name, file] : req.files) {
      if (name == "audio") s.audio = file.content;
      else s.fields[name] = file.content;
    }
    std::optional<Reply> canned;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::move(s));
      auto it = scripted_.find(req.path);
      if (it != scripted_.end() && !it->second.empty()) {
        canned = std::move(it->second.front());
        it->second.pop_front();
      }
    }
    if (canned) {
      if (canned->held) {
        std::unique_lock lock(mutex_);
        released_cv_.wait(lock, [&] { return released_ > 0 || closing_; });
        if (released_ > 0) --released_;
      }
      if (canned->delay.count() > 0) std::this_thread::sleep_for(canned->delay);
      return reply_json(res, canned->status, canned->body);
    }
    normal();
  }

  static void reply_json(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
  }

  static std::string bearer(const httplib::Request& req) {
    auto h = req.get_header_value("Authorization");
    return h.rfind("Bearer ", 0) == 0 ? h.substr(7) : std::string();
  }
  bool authorized(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    return access_tokens_.count(bearer(req)) > 0;
  }

  std::string tokens_json(bool oauth) {
    std::string access = "at-" + std::to_string(++counter_);
    std::string refresh = "rt-" + std::to_string(++counter_);
    access_tokens_.insert(access);
    json::Writer w;
    w.begin_object().key("accessToken").string(access).key("expiresIn").i64(expires_in.load());
    if (send_refresh_token.load()) {
      refresh_tokens_.insert(refresh);
      w.key("encryptedRefreshToken").string(refresh);
    } else if (oauth) {
      w.key("encryptedRefreshToken").string("");
    }
    w.end_object();
    return std::move(w).str();
  }

  void exchange(const httplib::Request& req, httplib::Response& res, bool oauth) {
    auto body = json::parse(req.body);
    if (!body || !body->contains("code") || !body->contains("deviceFingerprint"))
      return reply_json(res, 400, R"({"message":"bad request"})");
    std::lock_guard lock(mutex_);
    std::string code = (*body)["code"].get<std::string>();
    if (!oauth && codes_.erase(code) == 0) return reply_json(res, 400, R"({"message":"Invalid or used code"})");
    std::string out = R"({"success":true,"user":{"id":"user-1","email":"ada@example.com","emailVerified":true,"roles":["pro"]},"tokens":)" +
                      tokens_json(oauth) + "}";
    reply_json(res, 200, out);
  }

  void refresh(const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body);
    if (!body || !body->contains("encryptedRefreshToken")) return reply_json(res, 400, R"({"message":"bad request"})");
    std::lock_guard lock(mutex_);
    std::string token = (*body)["encryptedRefreshToken"].get<std::string>();
    if (refresh_tokens_.erase(token) == 0)
      return reply_json(res, 401, R"({"code":"AUTH_REFRESH_REVOKED","message":"Refresh token revoked"})");
    reply_json(res, 200, R"({"success":true,"tokens":)" + tokens_json(true) + "}");
  }

  httplib::Server server_;
  std::optional<LoopbackServer> running_;
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  int released_ = 0;  // held replies let go and not sent yet
  bool closing_ = false;
  std::map<std::string, std::deque<Reply>> scripted_;
  std::vector<Seen> seen_;
  std::set<std::string> codes_, access_tokens_, refresh_tokens_;
  int counter_ = 0;
};

// What a test playing the browser reads from a sign-in URL: the value of `key` in the query of `url`,
// still percent-encoded (empty when absent), and a percent-encoded text decoded.
inline std::string query_value(const std::string& url, const std::string& key) {
  auto at = url.find("&" + key + "=");
  if (at == std::string::npos) at = url.find("?" + key + "=");
  if (at == std::string::npos) return {};
  at += key.size() + 2;
  return url.substr(at, url.find('&', at) - at);
}

inline std::string percent_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace zandrel::testing
