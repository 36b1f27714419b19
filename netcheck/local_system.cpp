/*
 * Turns the system's raw outputs into the shapes the check reads, and sends database probes
 * through name resolution. ProbeDatabase swaps the host part of a database name for the address
 * the AddressFor callback gives, then hands the result to the prober. SplitLines cuts command
 * output into lines. ParseLinuxPing reads those lines into a PingMeasurement, and PingReport
 * writes the measurement back as Windows-style ping lines. ListeningPorts and NetstatReport do the
 * same for the text of /proc/net/tcp and the netstat listing.
 */
#include "netcheck/local_system.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "netcheck/name_service.h"
#include "platform/process.h"
#include "platform/system_info.h"

namespace qv::net {

ProbeResult LocalSystem::ProbeDatabase(const std::string& database_name) {
    if (!address_for_) return prober_(database_name);
    return prober_(WithResolvedHost(database_name, [this](const std::string& host) { return AddressOf(host); }));
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            // A CR directly followed by LF counts as one break, so "a\r\nb" gives the two lines
            // "a" and "b" with no empty line between them.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line.push_back(c);
        }
    }
    // Only a non-empty tail is kept, so text ending in a break adds no empty last line, and an
    // empty text gives no lines at all.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

PingMeasurement ParseLinuxPing(const std::vector<std::string>& lines) {
    PingMeasurement m;
    // The counts of the output are bounded: the check runs a ping of a few packets, and a count
    // the output claims beyond that (or below 0) is none it sent.
    auto count = [](const char* text) {
        const long n = std::strtol(text, nullptr, 10);
        return static_cast<int>(std::clamp<long>(n, 0, kMostPings));
    };
    for (const std::string& line : lines) {
        // "PING host (1.2.3.4) 56(84) bytes of data.": the address is the word in parentheses
        // before the sizes, whatever the host's name holds.
        if (line.rfind("PING ", 0) == 0) {
            std::vector<std::string> words;
            std::istringstream in(line);
            for (std::string w; in >> w;) words.push_back(w);
            if (words.size() >= 6 && words[words.size() - 3] == "bytes") {
                const std::string& word = words[words.size() - 5];
                // Parentheses with nothing inside them, two characters in all, give no address.
                if (word.size() > 2 && word.front() == '(' && word.back() == ')') {
                    m.resolved = true;
                    m.address = word.substr(1, word.size() - 2);
                }
            }
        }
        // "64 bytes from 1.2.3.4: icmp_seq=1 ttl=64 time=0.045 ms"
        const size_t time = line.find(" time=");
        // Reply lines past kMostPings are dropped, so times_ms never holds more than that bound;
        // the offset 6 skips " time=".
        if (line.find(" bytes from ") != std::string::npos && time != std::string::npos &&
            m.times_ms.size() < static_cast<size_t>(kMostPings)) {
            m.times_ms.push_back(std::atof(line.c_str() + time + 6));
            const size_t ttl = line.find(" ttl=");
            // When several reply lines are read, the TTL kept is the one from the last of them.
            if (ttl != std::string::npos) m.ttl = std::atoi(line.c_str() + ttl + 5);
        }
        // "4 packets transmitted, 4 received, 0% packet loss, time 3060ms"
        if (line.find(" packets transmitted, ") != std::string::npos) {
            // strtol reads the leading number, which is the sent count. The received count is the
            // number after the first ", ", capped at the sent count so the loss worked out from
            // them is never negative.
            m.sent = count(line.c_str());
            m.received = std::min(m.sent, count(line.c_str() + line.find(", ") + 2));
        }
    }
    return m;
}

std::vector<std::string> PingReport(const std::string& host, const PingMeasurement& m) {
    // An unresolved host gives the single line the check takes for an unknown host.
    if (!m.resolved) return {"Ping request could not find host " + host + ". Please check the name and try again."};
    // Two blank lines come first so that the address line is the third, which is where the check
    // looks between "[" and "]".
    std::vector<std::string> out = {"", "", "Pinging " + host + " [" + m.address + "] with 56 bytes of data:"};
    char buf[160];
    for (double t : m.times_ms) {
        std::snprintf(buf, sizeof buf, "Reply from %s: bytes=56 time=%.3fms TTL=%d", m.address.c_str(), t, m.ttl);
        out.push_back(buf);
    }
    // Each sent packet without a reply time gets a timeout line, so 4 sent and 1 time read give 3
    // such lines.
    for (int i = static_cast<int>(m.times_ms.size()); i < m.sent; ++i) out.push_back("Request timed out.");
    out.push_back("");
    out.push_back("Ping statistics for " + m.address + ":");
    const int lost = m.sent - m.received;
    std::snprintf(buf, sizeof buf, "    Packets: Sent = %d, Received = %d, Lost = %d (%d%% loss),", m.sent, m.received,
                  lost, m.sent ? lost * 100 / m.sent : 0);
    out.push_back(buf);
    // Round-trip statistics appear only when at least one reply time was read.
    if (!m.times_ms.empty()) {
        double lo = m.times_ms[0], hi = lo, sum = 0;
        for (double t : m.times_ms) lo = std::min(lo, t), hi = std::max(hi, t), sum += t;
        out.push_back("Approximate round trip times in milli-seconds:");
        std::snprintf(buf, sizeof buf, "    Minimum = %.3fms, Maximum = %.3fms, Average = %.3fms", lo, hi,
                      sum / static_cast<double>(m.times_ms.size()));
        out.push_back(buf);
    }
    return out;
}

std::vector<int> ListeningPorts(const std::string& text) {
    std::vector<int> ports;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state) || state != "0A") continue;  // 0A: listening
        // Only rows in state 0A get here. The local port is the hex after the last colon, so
        // "0100007F:0CEA" gives 3306.
        const size_t colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        ports.push_back(static_cast<int>(std::strtol(local.c_str() + colon + 1, nullptr, 16)));
    }
    return ports;
}

std::vector<std::string> NetstatReport(const std::vector<int>& ports) {
    std::vector<std::string> out = {"", "Active Connections", "", "  Proto  Local Address          Foreign Address        State"};
    for (int port : ports) {
        std::string name = std::to_string(port);
        const std::vector<std::string> names = platform::ServiceNamesOfTcpPort(port);
        // A port with service names is shown as all of them joined by "/", so names {"a", "b"}
        // give "a/b". A port without names keeps its number.
        if (!names.empty()) {
            name = names[0];
            for (size_t i = 1; i < names.size(); ++i) name += "/" + names[i];
        }
        out.push_back("  TCP    0.0.0.0:" + name + "    0.0.0.0:0    LISTENING");
    }
    return out;
}

}  // namespace qv::net
