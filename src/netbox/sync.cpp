#include "netbox/sync.h"

#include <chrono>
#include <unordered_set>

#include "base/log.h"
#include "netbox/auth.h"
#include "netbox/decode.h"
#include "netbox/http.h"
#include "netbox/mapping.h"

namespace netbox {

namespace {

constexpr std::string_view kLog = "[NetBox Sync]";
constexpr int kDeviceLimit = 100;
constexpr int kCableLimit = 200;

using Clock = std::chrono::steady_clock;

long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

std::string trim_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The token goes only where the user pointed it: a next link on another
// scheme, host or port is refused.
bool same_origin(const std::string& url, const std::string& origin) {
  auto o = base::http::origin_of(url);
  return o.ok() && *o == origin;
}

std::string off_origin_error(std::string_view what, const std::string& url) {
  auto o = base::http::origin_of(url);
  if (!o.ok()) return std::string(what) + " is not an absolute URL: " + std::string(preview_bytes(url, 200));
  return std::string(what) + " points to another server (" + *o +
         "); not followed so that the token is not sent there";
}

struct Puller {
  const SyncOptions& options;
  std::vector<base::http::Header> headers;
  std::string origin;  // empty when the base address has none

  Answer get(const std::string& url) const {
    Call call;
    call.url = url;
    call.headers = headers;
    call.connect_timeout_ms = options.connect_timeout_ms;
    call.timeout_ms = options.request_timeout_ms;
    call.abort = options.abort;
    return perform(call);
  }
};

base::Result<std::vector<NetBoxImportedCable>> pull_cables(const Puller& p, const std::string& base) {
  auto page_url = [&](uint64_t offset) {
    return base + "/api/dcim/cables/?limit=" + std::to_string(kCableLimit) + "&offset=" + std::to_string(offset);
  };
  std::vector<NetBoxImportedCable> cables;
  std::unordered_set<std::string> visited;
  uint64_t offset = 0;
  size_t pages = 0;
  std::optional<std::string> current = page_url(0);
  while (current) {
    const std::string url = std::move(*current);
    current.reset();
    if (!visited.insert(url).second) break;
    if (++pages > p.options.max_pages)
      return base::err("NetBox cable pagination exceeded " + std::to_string(p.options.max_pages) + " pages");
    Answer a = p.get(url);
    if (a.outcome == Answer::Outcome::NotSent) return base::err("Failed to send cable request to NetBox");
    if (!a.success_status()) {
      return base::err("NetBox cable API error: " + status_text(a.status) + " - " +
                       std::string(preview_bytes(a.text, 200)));
    }
    if (a.outcome == Answer::Outcome::BodyUnreadable) return base::err("Failed to read NetBox cable response");
    auto page = parse_netbox_cable_page(a.text);
    if (!page.ok()) return base::err("Failed to parse NetBox cable response");
    for (const auto& raw : page->results)
      if (auto cable = parse_cable_terminations(raw)) cables.push_back(std::move(*cable));
    const size_t n = page->results.size();
    offset += n;
    if (!page->next) {
      if (n > 0 && page->count && offset < *page->count) current = page_url(offset);
    } else {
      if (!same_origin(*page->next, p.origin)) return base::err(off_origin_error("NetBox cable next link", *page->next));
      current = std::move(page->next);
    }
  }
  return cables;
}

}  // namespace

base::Result<NetBoxSyncResult> sync_netbox_devices(const NetBoxSyncRequest& request, const SyncOptions& options) {
  const std::string base = trim_trailing_slashes(request.url);
  const std::string devices_url = base + "/api/dcim/devices/";
  Puller p{options, {{"Authorization", netbox_auth_header(request.token)}, {"Accept", "application/json"}}, {}};
  if (auto o = base::http::origin_of(devices_url); o.ok()) p.origin = *o;

  bool optimized = true;
  uint64_t offset = 0;
  size_t pages = 0;
  auto page_url = [&](uint64_t o) {
    std::string u = devices_url + "?limit=" + std::to_string(kDeviceLimit) + "&offset=" + std::to_string(o);
    if (optimized) u += "&exclude=config_context";
    return u;
  };
  std::unordered_set<std::string> visited;
  std::optional<std::string> current = page_url(0);
  const auto start = Clock::now();
  NetBoxSyncResult result;

  base::log_line(kLog, "start url=" + loggable_url(devices_url) + ", optimized_query=true, limit=" +
                           std::to_string(kDeviceLimit));
  while (current) {
    std::string u = std::move(*current);
    current.reset();
    if (!visited.insert(u).second) {
      base::log_line(kLog, "detected duplicate page url, attempting offset fallback: " + loggable_url(u));
      std::string f = page_url(offset);
      if (visited.count(f)) {
        base::log_line(kLog, "duplicate fallback url as well, stop pagination safely. offset=" +
                                 std::to_string(offset));
        break;
      }
      visited.insert(f);
      u = std::move(f);
    }
    if (pages >= options.max_pages)
      return base::err("NetBox pagination exceeded " + std::to_string(options.max_pages) + " pages");
    ++pages;
    const auto page_start = Clock::now();
    base::log_line(kLog, "fetching page " + std::to_string(pages) + ": " + loggable_url(u));

    Answer a = p.get(u);
    if (a.outcome == Answer::Outcome::NotSent) return base::err("Failed to send request to NetBox");
    if (!a.success_status()) {
      if (optimized && (a.status == 400 || a.status == 404 || a.status == 422)) {
        base::log_line(kLog, "optimized query rejected by server (" + status_text(a.status) +
                                 "), fallback to basic query params");
        optimized = false;
        offset = 0;
        visited.clear();
        // The pull starts again from the first device: keep no device twice.
        result.devices.clear();
        current = page_url(0);
        continue;
      }
      return base::err("NetBox API error: " + status_text(a.status) + " - " +
                       std::string(preview_bytes(a.text, 200)));
    }
    if (a.outcome == Answer::Outcome::BodyUnreadable) return base::err("Failed to read NetBox API response");
    base::log_line(kLog, "NetBox API Response (first 500 chars): " + std::string(preview_bytes(a.text, 500)));
    auto decoded = parse_netbox_device_page(a.text);
    if (!decoded.ok()) {
      return base::err("Failed to parse NetBox API response. Response: " + std::string(preview_bytes(a.text, 200)));
    }
    std::optional<uint64_t> count;
    std::optional<std::string> next;
    std::vector<NetBoxDeviceRaw>* results = nullptr;
    if (auto* page = std::get_if<NetBoxApiResponse>(&decoded->form)) {
      count = page->count;
      next = std::move(page->next);
      results = &page->results;
    } else {
      results = &std::get<std::vector<NetBoxDeviceRaw>>(decoded->form);
    }
    const size_t n = results->size();
    base::log_line(kLog, "page " + std::to_string(pages) + " parsed: results=" + std::to_string(n) +
                             ", count=" + (count ? "Some(" + std::to_string(*count) + ")" : std::string("None")) +
                             ", next_present=" + (next ? "true" : "false") +
                             ", elapsed_ms=" + std::to_string(elapsed_ms(page_start)));
    for (const auto& raw : *results)
      if (auto device = map_netbox_device(raw)) result.devices.push_back(std::move(*device));
    offset += n;

    if (!next) {
      if (count && n > 0 && offset < *count) current = page_url(offset);
    } else if (*next == u) {
      base::log_line(kLog, "next link equals current url, fallback to offset pagination. offset=" +
                               std::to_string(offset));
      if (n > 0 && (!count || offset < *count)) current = page_url(offset);
    } else {
      if (!same_origin(*next, p.origin)) return base::err(off_origin_error("NetBox next link", *next));
      current = std::move(next);
    }
  }

  auto cables = pull_cables(p, base);
  if (cables.ok()) {
    result.cables = std::move(cables).value();
  } else {
    base::log_line(kLog, "cable sync skipped: " + cables.error());
  }
  result.total = result.devices.size();
  result.message = "成功同步 " + std::to_string(result.total) + " 台设备";
  base::log_line(kLog, "finished total_devices=" + std::to_string(result.devices.size()) +
                           ", total_cables=" + std::to_string(result.cables.size()) +
                           ", pages=" + std::to_string(pages) + ", elapsed_ms=" + std::to_string(elapsed_ms(start)));
  return result;
}

}  // namespace netbox
