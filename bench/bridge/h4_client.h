// The benchmark's client: a blocking byte stream to a controller (btvirt's
// Unix socket, or the bridge's TCP port) with a reader that cuts what comes
// back into H4 packets.
#ifndef PCMCIA_BENCH_BRIDGE_H4_CLIENT_H
#define PCMCIA_BENCH_BRIDGE_H4_CLIENT_H

#include <cstdint>
#include <string>
#include <vector>

class H4Client {
  public:
    ~H4Client();
    bool ConnectUnix(const std::string& path, std::string* why);
    bool ConnectTcp(uint16_t port, std::string* why);
    bool Send(const std::vector<uint8_t>& bytes);
    // The next whole packet from the controller; false when the stream ends,
    // is out of step, or nothing comes for 10 s.
    bool NextPacket(std::vector<uint8_t>* packet);

  private:
    bool Fill();

    int fd_ = -1;
    std::vector<uint8_t> buffer_;
    std::size_t start_ = 0;
};

#endif  // PCMCIA_BENCH_BRIDGE_H4_CLIENT_H
