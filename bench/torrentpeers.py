"""Loopback torrent peers for bench/torrent.sh, on Debian's python3-libtorrent.

    torrentpeers.py make FILE PLAIN.torrent TRACKED.torrent TRACKER_URL
    torrentpeers.py seed PLAIN.torrent FOLDER PORT_FILE [STATS_FILE [BYTES_PER_SECOND]]
    torrentpeers.py fetch PLAIN.torrent FOLDER HOST:PORT
    torrentpeers.py tracker PORT_FILE SEED_PORT_FILE

make:    the v1 torrent of FILE, or of the files in the folder FILE (aria2c reads no v2
         torrents), once without trackers and once announcing to TRACKER_URL (the same
         info-hash).
seed:    seeds FILE from FOLDER on 127.0.0.1 until killed; writes its port to PORT_FILE, and
         with STATS_FILE keeps there one line "REQUESTS UPLOADED CONNECTIONS ENDED": the
         block requests received, the payload bytes sent, the incoming connections and those
         of its connections that have ended, so far; with BYTES_PER_SECOND it sends no faster.
fetch:   the bare client: libtorrent's defaults plus the loopback switches, connect_peer to the
         seed; exits 0 once the torrent is finished, 1 after a torrent error or 600 s.
tracker: a minimal HTTP tracker on 127.0.0.1 that answers every announce with the seed (its
         port read from SEED_PORT_FILE, compact form); writes its own port to PORT_FILE.

Every session listens on 127.0.0.1 only, with DHT, local discovery, UPnP, NAT-PMP and uTP off.
"""

import http.server
import os
import signal
import socket
import struct
import sys
import time

import libtorrent as lt

LOOPBACK = {
    "listen_interfaces": "127.0.0.1:0",
    "enable_dht": False,
    "enable_lsd": False,
    "enable_upnp": False,
    "enable_natpmp": False,
    "enable_incoming_utp": False,
    "enable_outgoing_utp": False,
}


def session():
    settings = lt.default_settings()
    settings.update(LOOPBACK)
    return lt.session(settings)


def write_line(path, line):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(line + "\n")
    os.replace(tmp, path)


def write_port(path, port):
    write_line(path, "%d" % port)


def make(file_path, plain_path, tracked_path, tracker_url):
    fs = lt.file_storage()
    lt.add_files(fs, file_path)
    ct = lt.create_torrent(fs, 0, lt.create_torrent.v1_only)
    lt.set_piece_hashes(ct, os.path.dirname(os.path.abspath(file_path)))
    entry = ct.generate()
    with open(plain_path, "wb") as f:
        f.write(lt.bencode(entry))
    entry["announce"] = tracker_url
    with open(tracked_path, "wb") as f:
        f.write(lt.bencode(entry))


def seed(torrent_path, folder, port_file, stats_file=None, rate=None):
    ses = session()
    if stats_file:
        ses.apply_settings({"alert_mask": lt.alert_category.incoming_request | lt.alert_category.peer
                            | lt.alert_category.connect})
    handle = ses.add_torrent({"ti": lt.torrent_info(torrent_path), "save_path": folder,
                              "flags": lt.torrent_flags.seed_mode})
    if rate:
        handle.set_upload_limit(int(rate))
    write_port(port_file, ses.listen_port())
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    requests = connections = ended = 0
    last = None
    while True:
        ses.wait_for_alert(200 if stats_file else 1000)
        # Counted from the one stream of alerts, in their order: a connection's requests come
        # before its end.
        for alert in ses.pop_alerts():
            # The bindings have no class of their own for a request's alert.
            if alert.what() == "incoming_request":
                requests += 1
            elif isinstance(alert, lt.incoming_connection_alert):
                connections += 1
            elif isinstance(alert, lt.peer_disconnected_alert):
                ended += 1
        if stats_file:
            stats = "%d %d %d %d" % (requests, handle.status().total_payload_upload, connections, ended)
            if stats != last:
                write_line(stats_file, stats)
                last = stats


def fetch(torrent_path, folder, peer):
    host, port = peer.rsplit(":", 1)
    ses = session()
    # The finish and error alerts are all it listens for.
    ses.apply_settings({"alert_mask": lt.alert_category.status | lt.alert_category.error})
    handle = ses.add_torrent({"ti": lt.torrent_info(torrent_path), "save_path": folder})
    handle.connect_peer((host, int(port)))
    deadline = time.monotonic() + 600
    while time.monotonic() < deadline:
        ses.wait_for_alert(1000)
        for alert in ses.pop_alerts():
            if isinstance(alert, lt.torrent_finished_alert):
                return 0
            if isinstance(alert, lt.torrent_error_alert):
                print(alert.message(), file=sys.stderr)
                return 1
    return 1


def tracker(port_file, seed_port_file):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            with open(seed_port_file) as f:
                seed_port = int(f.read().strip())
            peer = socket.inet_aton("127.0.0.1") + struct.pack(">H", seed_port)
            body = b"d8:intervali1800e5:peers6:" + peer + b"e"
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *_):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    write_port(port_file, server.server_address[1])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    server.serve_forever()


def main(argv):
    commands = {"make": (make, (4,)), "seed": (seed, (3, 4, 5)), "fetch": (fetch, (3,)), "tracker": (tracker, (2,))}
    if len(argv) < 2 or argv[1] not in commands or len(argv) - 2 not in commands[argv[1]][1]:
        print(__doc__, file=sys.stderr)
        return 2
    result = commands[argv[1]][0](*argv[2:])
    return result or 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
