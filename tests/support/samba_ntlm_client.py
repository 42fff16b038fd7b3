#!/usr/bin/env python3
"""Asks a proxy for an address with the NTLM of Samba's own client, as its smb.conf sets it up
(NTLMv1 with `client ntlmv2 auth = no`): ntlm_auth --helper-protocol=ntlmssp-client-1 makes the
messages, and both requests go on one connection, as NTLM needs. Prints the status of the
answer to the second.

    samba_ntlm_client.py PROXY_PORT URL SMB_CONF DOMAIN USER PASSWORD
"""

import http.client
import subprocess
import sys


def main():
    port, url, conf, domain, user, password = sys.argv[1:7]
    helper = subprocess.Popen(
        ["/usr/bin/ntlm_auth", "--helper-protocol=ntlmssp-client-1", "--configfile=" + conf,
         "--domain=" + domain, "--username=" + user, "--password=" + password],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(line):
        helper.stdin.write(line + "\n")
        helper.stdin.flush()
        answer = helper.stdout.readline().split()
        if len(answer) != 2 or answer[0] not in ("YR", "KK", "AF"):
            sys.exit("ntlm_auth answered %r to %r" % (answer, line.split()[0]))
        return answer[1]

    proxy = http.client.HTTPConnection("127.0.0.1", int(port), timeout=10)
    proxy.request("GET", url, headers={"Proxy-Authorization": "NTLM " + ask("YR")})
    reply = proxy.getresponse()
    reply.read()
    challenge = (reply.getheader("Proxy-Authenticate") or "").split()
    if reply.status != 407 or len(challenge) != 2 or challenge[0] != "NTLM":
        sys.exit("no NTLM challenge: %d %s" % (reply.status, " ".join(challenge)))
    proxy.request("GET", url, headers={"Proxy-Authorization": "NTLM " + ask("TT " + challenge[1])})
    reply = proxy.getresponse()
    reply.read()
    print(reply.status)
    helper.stdin.close()
    helper.wait()


if __name__ == "__main__":
    main()
