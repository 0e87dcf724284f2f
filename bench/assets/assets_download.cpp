// The asset objects of a made-up version (4,000 files, 450 MB) downloaded from a loopback nginx by the
// launcher's own parallel download run as a process (mv-bench-assets-fetch), next to
// `curl --parallel --parallel-max 12` fetching the same files from the same server, in alternating runs.
// Both clients are whole processes on the same processors: the first half of those this benchmark was
// given (run it under taskset to choose them), nginx on the other half, so that the server does not take
// the clients' cores; with a single processor all three share it. The launcher's download spreads over
// the cores and curl's does not, so the time's ratio holds only for the core count the row names. nginx
// serves faster than the test fakes (cpp-httplib, one thread per connection and copies through user
// space), so both clients meet the faster server. It logs each request's connection number, which counts
// the TCP connections each client opened.
// Usage: mv-bench-assets [work folder] [objects] [megabytes] [rounds]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "assets_tree.hpp"
#include "bench.hpp"
#include "mv/assets/mojang_assets.hpp"

using namespace mv;
using namespace mv::bench;
using namespace std::chrono_literals;

namespace {

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool port_open(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

class Nginx {
public:
    Nginx(const fs::path& work, const fs::path& root, const std::vector<int>& cpus) : work_(work), port_(free_port()) {
        fs::create_directories(work / "logs");
        fs::create_directories(work / "tmp");
        std::ofstream(work / "nginx.conf") << fmt::format(R"(worker_processes 2;
pid {0}/nginx.pid;
error_log {0}/logs/error.log;
events {{ worker_connections 1024; }}
http {{
  log_format conn '$connection';
  access_log {0}/logs/access.log conn;
  client_body_temp_path {0}/tmp; proxy_temp_path {0}/tmp; fastcgi_temp_path {0}/tmp;
  uwsgi_temp_path {0}/tmp; scgi_temp_path {0}/tmp;
  sendfile on; tcp_nopush on; keepalive_requests 1000000; keepalive_timeout 120s;
  default_type application/octet-stream;
  server {{ listen 127.0.0.1:{1}; root {2}; location / {{ }} }}
}}
)",
                                                          work.string(), port_, root.string());
        std::vector<std::string> argv = {"taskset",      "-c",
                                         cpu_list(cpus), "nginx",
                                         "-p",           work.string(),
                                         "-c",           (work / "nginx.conf").string(),
                                         "-e",           (work / "logs/error.log").string(),
                                         "-g",           "daemon off; user root;"};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawnp(&pid_, "taskset", nullptr, nullptr, args.data(), environ);
        for (int i = 0; i < 200 && !port_open(port_); ++i) std::this_thread::sleep_for(10ms);
    }
    ~Nginx() {
        if (pid_ > 0) {
            kill(pid_, SIGQUIT);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0 && port_open(port_); }
    std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }

    void clear_log() const { fs::resize_file(work_ / "logs/access.log", 0); }
    // Distinct connections that served a request since the log was cleared.
    std::size_t connections() const {
        std::ifstream in(work_ / "logs/access.log");
        std::set<std::string> ids;
        for (std::string line; std::getline(in, line);) ids.insert(line);
        return ids.size();
    }

private:
    fs::path work_;
    int port_;
    pid_t pid_ = -1;
};

struct Run {
    double wall = 0, cpu = 0, user = 0;
    std::size_t connections = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "mv-bench-assets";
    const std::size_t count = argc > 2 ? std::stoul(argv[2]) : 4000;
    const std::uint64_t megabytes = argc > 3 ? std::stoull(argv[3]) : 450;
    const int rounds = argc > 4 ? std::stoi(argv[4]) : 3;
    fs::remove_all(work);
    fs::create_directories(work);
    fs::permissions(work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);

    const auto objects = write_objects(work / "server", count, megabytes << 20);
    const std::vector<int> given = allowed_cpus();
    const std::size_t half = std::max<std::size_t>(1, given.size() / 2);
    const std::vector<int> clients(given.begin(), given.begin() + static_cast<std::ptrdiff_t>(half));
    const std::vector<int> server = given.size() > half ? std::vector<int>(given.begin() + half, given.end()) : clients;
    Nginx nginx(work / "nginx", work / "server", server);
    if (!nginx.running()) {
        std::fprintf(stderr, "nginx did not start (Debian package nginx-light)\n");
        return 1;
    }
    {
        std::ofstream config(work / "curl.config");
        for (const auto& o : objects)
            config << fmt::format("url = \"{}/{}/{}\"\noutput = \"{}/{}/{}\"\n", nginx.base(), o.hash.substr(0, 2),
                                  o.hash, (work / "curl-out").string(), o.hash.substr(0, 2), o.hash);
    }
    {
        std::ofstream list(work / "objects.txt");
        for (const auto& o : objects) list << o.hash << ' ' << o.size << '\n';
    }
    const std::vector<std::string> fetch = {(own_folder() / "mv-bench-assets-fetch").string(),
                                            (work / "objects.txt").string(), (work / "home").string()};
    const std::vector<std::string> fetch_env = {"PATH=/usr/bin:/bin", "HOME=" + work.string(),
                                                "MARVOLT_RESOURCES_BASE=" + nginx.base(),
                                                "MARVOLT_HOME=" + (work / "home").string()};
    // Both clients inherit the processors from here on; nginx keeps its own.
    if (!pin_self(clients)) {
        std::fprintf(stderr, "cannot keep the clients on processors %s\n", cpu_list(clients).c_str());
        return 1;
    }

    auto ours = [&]() -> std::optional<Run> {
        fs::remove_all(work / "home");
        nginx.clear_log();
        const auto p = run_process(fetch, "/dev/null", {}, fetch_env);
        if (!p.ok()) {
            std::fprintf(stderr, "our download failed\n");
            return std::nullopt;
        }
        return Run{p.wall, p.cpu, p.user, nginx.connections()};
    };
    auto curl = [&]() -> std::optional<Run> {
        fs::remove_all(work / "curl-out");
        nginx.clear_log();
        const auto p = run_process({"curl", "--silent", "--fail", "--create-dirs", "--parallel", "--parallel-max", "12",
                                    "--config", (work / "curl.config").string()});
        if (!p.ok()) {
            std::fprintf(stderr, "curl failed\n");
            return std::nullopt;
        }
        return Run{p.wall, p.cpu, p.user, nginx.connections()};
    };

    const std::string placement = fmt::format("whole processes, both on {} of {} cores ({}), nginx on {}",
                                              clients.size(), online_cpus(), cpu_list(clients), cpu_list(server));
    std::printf("%zu objects, %llu MB from nginx on 127.0.0.1, %d rounds; %s\n", count,
                static_cast<unsigned long long>(megabytes), rounds, placement.c_str());
    if (!curl()) return 1;  // warms the page cache with the server's files
    std::vector<double> our_wall, our_cpu, curl_wall, curl_cpu;
    std::size_t our_connections = 0, curl_connections = 0;
    for (int round = 0; round < rounds; ++round) {
        auto a = ours();
        auto b = curl();
        if (!a || !b) return 1;
        our_wall.push_back(a->wall);
        our_cpu.push_back(a->cpu);
        our_connections = std::max(our_connections, a->connections);
        curl_wall.push_back(b->wall);
        curl_cpu.push_back(b->cpu);
        curl_connections = std::max(curl_connections, b->connections);
        std::printf(
            "round %d: ours %.2f s (CPU %.2f s, user %.2f s, %zu connections), "
            "curl %.2f s (CPU %.2f s, user %.2f s, %zu connections)\n",
            round + 1, a->wall, a->cpu, a->user, a->connections, b->wall, b->cpu, b->user, b->connections);
    }
    const double wall = median(our_wall) / median(curl_wall);
    const double cpu = median(our_cpu) / median(curl_cpu);
    const std::string work_name = fmt::format("Mojang assets, {} objects / {} MB from loopback nginx, {} cores", count,
                                              megabytes, clients.size());
    const std::string how = fmt::format("{}, alternating, median of {}", placement, rounds);
    report(work_name, "time × curl --parallel-max 12", wall, 0.8,
           fmt::format("{:.2f} s vs {:.2f} s", median(our_wall), median(curl_wall)), how);
    report(work_name, "TCP connections (12 workers)", static_cast<double>(our_connections),
           static_cast<double>(assets::kMaxDownloadWorkers + 2), fmt::format("curl: {}", curl_connections), how);
    report(work_name, "CPU × curl's", cpu, 1.2, fmt::format("{:.2f} s vs {:.2f} s", median(our_cpu), median(curl_cpu)),
           how);
    fs::remove_all(work);
    return 0;
}
