// wsd_responder ADDRESS NAME GROUP: a WS-Discovery stand-in for the tests, as a current Windows
// computer answers: it joins 239.255.255.250:3702 on the interface with ADDRESS, answers every
// Probe with a ProbeMatch whose transport address is http://ADDRESS:5357/<uuid>, and answers
// every metadata request there with the computer "NAME/Workgroup:GROUP". Prints "ready" once it
// listens; runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/owned.h"

namespace {

// The endpoint address used in both the ProbeMatch and the metadata. kUuid + 9 skips the nine
// characters of "urn:uuid:" to give the bare uuid for the transport path.
const char kUuid[] = "urn:uuid:2f0c5a1e-7b1d-4c5e-9a41-3d6f2b8c9e10";

// Returns the text after the first `open` up to the next `close` after it, or empty if either is
// missing. For example, "<a:MessageID>x</a:MessageID>" with "MessageID>" and "</" gives "x".
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
    const size_t a = text.find(open);
    if (a == std::string::npos) return {};
    const size_t b = text.find(close, a + open.size());
    return b == std::string::npos ? std::string() : text.substr(a + open.size(), b - a - open.size());
}

std::string ProbeMatches(const std::string& address, const std::string& relates_to) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
           "xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\" "
           "xmlns:pub=\"http://schemas.microsoft.com/windows/pub/2005/07\"><soap:Header>"
           "<wsa:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>"
           "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action>"
           "<wsa:MessageID>urn:uuid:0c3b8f7e-1d2a-4b5c-8e9f-a1b2c3d4e5f6</wsa:MessageID>"
           "<wsa:RelatesTo>" + relates_to + "</wsa:RelatesTo>"
           "<wsd:AppSequence InstanceId=\"1\" SequenceId=\"urn:uuid:1\" MessageNumber=\"1\"/></soap:Header>"
           "<soap:Body><wsd:ProbeMatches><wsd:ProbeMatch><wsa:EndpointReference><wsa:Address>" +
           std::string(kUuid) +
           "</wsa:Address></wsa:EndpointReference><wsd:Types>wsdp:Device pub:Computer</wsd:Types>"
           "<wsd:XAddrs>http://" + address + ":5357/" + std::string(kUuid + 9) + "/</wsd:XAddrs>"
           "<wsd:MetadataVersion>1</wsd:MetadataVersion></wsd:ProbeMatch></wsd:ProbeMatches></soap:Body>"
           "</soap:Envelope>";
}

// The metadata's Computer element holds "NAME/Workgroup:GROUP", which is the form the discovery
// side parses for the name and group.
std::string Metadata(const std::string& name, const std::string& group) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:wsx=\"http://schemas.xmlsoap.org/ws/2004/09/mex\" "
           "xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\" "
           "xmlns:pub=\"http://schemas.microsoft.com/windows/pub/2005/07\"><soap:Header>"
           "<wsa:Action>http://schemas.xmlsoap.org/ws/2004/09/transfer/GetResponse</wsa:Action></soap:Header>"
           "<soap:Body><wsx:Metadata><wsx:MetadataSection Dialect=\"http://schemas.xmlsoap.org/ws/2006/02/devprof/ThisDevice\">"
           "<wsdp:ThisDevice><wsdp:FriendlyName>Computer</wsdp:FriendlyName></wsdp:ThisDevice></wsx:MetadataSection>"
           "<wsx:MetadataSection Dialect=\"http://schemas.xmlsoap.org/ws/2006/02/devprof/Relationship\">"
           "<wsdp:Relationship Type=\"http://schemas.xmlsoap.org/ws/2006/02/devprof/host\"><wsdp:Host>"
           "<wsa:EndpointReference><wsa:Address>" + std::string(kUuid) + "</wsa:Address></wsa:EndpointReference>"
           "<wsdp:Types>pub:Computer</wsdp:Types><wsdp:ServiceId>" + std::string(kUuid) + "</wsdp:ServiceId>"
           "<pub:Computer>" + name + "/Workgroup:" + group + "</pub:Computer>"
           "</wsdp:Host></wsdp:Relationship></wsx:MetadataSection></wsx:Metadata></soap:Body></soap:Envelope>";
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly three arguments are required; anything else prints usage and exits with status 2.
    if (argc != 4) {
        std::fprintf(stderr, "usage: wsd_responder ADDRESS NAME GROUP\n");
        return 2;
    }
    const std::string address = argv[1], name = argv[2], group = argv[3];
    const int udp = socket(AF_INET, SOCK_DGRAM, 0), tcp = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    // SO_REUSEADDR lets a new run bind the same ports without waiting for the previous run's
    // sockets to clear.
    setsockopt(udp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(3702);
    // The datagram socket is bound to any local address on port 3702, so datagrams sent to the
    // multicast group on that port are received.
    if (bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return perror("bind 3702"), 1;
    ip_mreq m{};
    inet_pton(AF_INET, "239.255.255.250", &m.imr_multiaddr);
    inet_pton(AF_INET, address.c_str(), &m.imr_interface);
    // Membership is joined on the interface that has ADDRESS, so probes arriving on that interface
    // reach the socket.
    if (setsockopt(udp, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) return perror("join"), 1;
    // The address structure is reused for TCP: port 5357 on ADDRESS alone, matching the XAddr sent
    // in answers.
    a.sin_port = htons(5357);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(tcp, 8) != 0) return perror("bind 5357"), 1;
    // "ready" is flushed at once so a process reading the pipe sees it before sending its first
    // probe.
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        pollfd p[2] = {{udp, POLLIN, 0}, {tcp, POLLIN, 0}};
        // Waits without a timeout; a failed or interrupted poll is simply retried.
        if (poll(p, 2, -1) <= 0) continue;
        if (p[0].revents & POLLIN) {
            char buffer[8192];
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n = recvfrom(udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
            // A failed receive gives an empty message, which is not a probe and is ignored.
            const std::string message(buffer, n > 0 ? static_cast<size_t>(n) : 0);
            if (message.find("discovery/Probe<") != std::string::npos) {
                // The reply goes back to the probe's own source address and port.
                const std::string answer = ProbeMatches(address, Between(message, "MessageID>", "</"));
                sendto(udp, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
            }
        }
        if (p[1].revents & POLLIN) {
            const qv::platform::Descriptor connection(accept(tcp, nullptr, nullptr));
            // A failed accept is skipped, and the loop waits again.
            if (!connection) continue;
            const int c = connection.get();
            std::string request;
            char buffer[4096];
            // The whole request: the header, then as many bytes as it announces.
            for (ssize_t n; (n = recv(c, buffer, sizeof buffer, 0)) > 0;) {
                request.append(buffer, static_cast<size_t>(n));
                // The loop stops once the header is complete and the body holds Content-Length
                // bytes. With the header ending at 100 and a length of 300, it needs 404 bytes;
                // without the field, strtoul gives 0 and the header alone is enough.
                const size_t end = request.find("\r\n\r\n");
                if (end != std::string::npos &&
                    request.size() >= end + 4 + std::strtoul(Between(request, "Content-Length: ", "\r\n").c_str(), nullptr, 10))
                    break;
            }
            // Every request is answered with the same metadata, whatever it asked for.
            const std::string body = Metadata(name, group);
            const std::string answer = "HTTP/1.1 200 \r\nContent-Type: application/soap+xml\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body;
            // MSG_NOSIGNAL makes a peer that has already closed give an error instead of SIGPIPE,
            // which would end the responder.
            send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    }
}
