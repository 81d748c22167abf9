#pragma once
// A plain libcurl client for endpoint tests: what came back, as curl saw it.
//
//   CurlClient c;                                   // one handle: connections are reused
//   auto a = c.fetch(url, {"Range: bytes=0-99"});
//   a.code (CURLE_OK, CURLE_PARTIAL_FILE ...), a.status, a.headers (in order), a.body
//
// Options: the method (HEAD asks for no body), HTTP/1.0, and a callback run
// after each piece of body that arrives (it may block to hold the stream).

#include <curl/curl.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sonvex::test {

struct CurlAnswer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, without the status line
  std::string body;
  long new_connections = 0;  // connections curl opened for this request
  long local_port = 0;       // the client's end of the connection used

  std::vector<std::string> header_lines() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) out.push_back(k + ": " + v);
    return out;
  }
};

struct CurlOptions {
  std::string method = "GET";
  bool http10 = false;
  std::string body;  // sent when not empty
  std::function<void(std::size_t received_so_far)> on_body;
};

class CurlClient {
 public:
  CurlClient() : m_curl(curl_easy_init()) {}
  ~CurlClient() { curl_easy_cleanup(m_curl); }
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  CurlAnswer fetch(const std::string& url, const std::vector<std::string>& headers = {}, const CurlOptions& o = {}) {
    CurlAnswer a;
    m_answer = &a;
    m_options = &o;
    curl_easy_reset(m_curl);
    curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, &CurlClient::on_header);
    curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &CurlClient::on_data);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_curl, CURLOPT_HTTP_VERSION, o.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    if (o.method == "HEAD") {
      curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
    } else if (o.method != "GET") {
      curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, o.method.c_str());
    }
    if (!o.body.empty()) {
      curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, o.body.data());
      curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(o.body.size()));
    }
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, list);
    a.code = curl_easy_perform(m_curl);
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &a.status);
    curl_easy_getinfo(m_curl, CURLINFO_NUM_CONNECTS, &a.new_connections);
    curl_easy_getinfo(m_curl, CURLINFO_LOCAL_PORT, &a.local_port);
    curl_slist_free_all(list);
    m_answer = nullptr;
    return a;
  }

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self) {
    auto* c = static_cast<CurlClient*>(self);
    std::string line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
      c->m_answer->headers.clear();  // a new answer (after a 100 Continue, say)
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      c->m_answer->headers.emplace_back(line.substr(0, colon), v);
    }
    return size * n;
  }
  static std::size_t on_data(char* data, std::size_t size, std::size_t n, void* self) {
    auto* c = static_cast<CurlClient*>(self);
    c->m_answer->body.append(data, size * n);
    if (c->m_options->on_body) c->m_options->on_body(c->m_answer->body.size());
    return size * n;
  }

  CURL* m_curl;
  CurlAnswer* m_answer = nullptr;
  const CurlOptions* m_options = nullptr;
};

}  // namespace sonvex::test
