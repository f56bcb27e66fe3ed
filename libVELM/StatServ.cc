#include "libVELM/StatServ.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "libOSCpp/SysSem.h"

namespace VELM_AACLIB_SDK {

CStatServ::CStatServ() : CSysThread(nullptr) {}

CStatServ::~CStatServ() {
  m_bStop.store(true);
  if (m_pSocket != nullptr) SysSockShutdown(m_pSocket);
  Join();
  SysSockDelete(m_pSocket);
  m_pSocket = nullptr;
}

int CStatServ::ThreadProc() {
  auto* peer = static_cast<sockaddr_in*>(std::calloc(1, sizeof(sockaddr_in)));
  if (peer == nullptr) return -1;
  std::uint8_t request[100];
  std::uint8_t reply[kStatServRecordBytes];
  if (!m_bStop.load()) {
    while (m_pHandler != nullptr) {
      const std::int32_t fd = m_pSocket != nullptr ? *m_pSocket : -1;
      // A closed socket ends the loop instead of spinning on it.
      if (fd == -1) break;
      {
        socklen_t peerLength = sizeof(sockaddr_in);
        const ssize_t got = recvfrom(fd, request, sizeof(request), 0,
                                     reinterpret_cast<sockaddr*>(peer), &peerLength);
        if (got > 0) {
          m_pHandler->FillStat(reply);
          const std::int32_t still = *m_pSocket;
          if (still != -1) {
            sendto(still, reply, sizeof(reply), 0, reinterpret_cast<sockaddr*>(peer), peerLength);
          }
        }
      }
      if (m_bStop.load() || m_pSocket == nullptr) break;
    }
  }
  std::free(peer);
  return 0;
}

}  // namespace VELM_AACLIB_SDK
