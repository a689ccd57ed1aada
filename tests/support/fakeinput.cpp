// The keyboard and pointer of the KDE test desktop, through kwin's fake-input
// protocol. kwin offers that protocol only to a program that a .desktop file
// names, by its path, as one that may use it (X-KDE-Wayland-Interfaces); the
// desktop writes that file before kwin starts.
//
// fake_input SOCKET
// Serves one command per line on the Unix socket SOCKET (one connection at a
// time), each answered by "ok" once kwin has handled it, or by "error: ...":
//   move X Y                      absolute move, in the layout's logical pixels
//   press BUTTON | release BUTTON left, right, middle or an evdev code
//   key NAME [MODIFIER...]        a key typed with the modifiers held around it
//                                 (see inputcodes.h for the names)
//   sync                          a round trip, nothing else
// Prints "ready" once kwin has taken the device.

#include "fake-input-client-protocol.h"
#include "inputcodes.h"

#include <wayland-client.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct State
{
    org_kde_kwin_fake_input *input = nullptr;
    uint32_t version = 0;
};

void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    auto &state = *static_cast<State *>(data);
    if (std::string(interface) == org_kde_kwin_fake_input_interface.name && !state.input) {
        // Version 4 brings keys; absolute moves came with 3.
        state.version = std::min<uint32_t>(version, 4);
        state.input = static_cast<org_kde_kwin_fake_input *>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, state.version));
    }
}

void globalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener registryListener = {global, globalRemove};

constexpr uint32_t released = 0;
constexpr uint32_t pressed = 1;

std::string run(const State &state, const std::string &line)
{
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "move") {
        double x = 0, y = 0;
        if (!(words >> x >> y))
            return "error: move X Y";
        org_kde_kwin_fake_input_pointer_motion_absolute(state.input, wl_fixed_from_double(x), wl_fixed_from_double(y));
    } else if (command == "press" || command == "release") {
        std::string name;
        uint32_t code = 0;
        if (!(words >> name) || !InputCodes::button(name, code))
            return "error: " + command + " left|right|middle|CODE";
        org_kde_kwin_fake_input_button(state.input, code, command == "press" ? pressed : released);
    } else if (command == "key") {
        std::vector<uint32_t> codes;
        std::string name;
        while (words >> name) {
            uint32_t code = 0;
            if (!InputCodes::key(name, code))
                return "error: unknown key " + name;
            codes.push_back(code);
        }
        if (codes.empty())
            return "error: key NAME [MODIFIER...]";
        if (state.version < 4)
            return "error: the compositor takes no keys";
        // The key comes first on the line, but is pressed last and let go first.
        for (size_t i = 1; i < codes.size(); ++i)
            org_kde_kwin_fake_input_keyboard_key(state.input, codes[i], pressed);
        org_kde_kwin_fake_input_keyboard_key(state.input, codes[0], pressed);
        org_kde_kwin_fake_input_keyboard_key(state.input, codes[0], released);
        for (size_t i = codes.size(); i-- > 1;)
            org_kde_kwin_fake_input_keyboard_key(state.input, codes[i], released);
    } else if (command != "sync") {
        return "error: unknown command";
    }
    return "ok";
}

int listenOn(const std::string &path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        std::cerr << "fake_input: socket path too long\n";
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0 || bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || listen(server, 8) != 0) {
        std::cerr << "fake_input: " << path << ": " << std::strerror(errno) << '\n';
        return -1;
    }
    return server;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: fake_input SOCKET\n";
        return 2;
    }
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::cerr << "fake_input: no Wayland display\n";
        return 1;
    }
    State state;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &state);
    wl_display_roundtrip(display);
    if (!state.input) {
        std::cerr << "fake_input: the compositor offers no fake input to this program\n";
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(state.input, "kestrelpix tests", "typing and clicking in the test desktop");
    if (wl_display_roundtrip(display) < 0)
        return 1;
    const int server = listenOn(argv[1]);
    if (server < 0)
        return 1;
    std::cout << "ready" << std::endl;

    for (;;) {
        const int client = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR)
                continue;
            std::cerr << "fake_input: " << std::strerror(errno) << '\n';
            return 1;
        }
        std::string buffer;
        char chunk[512];
        ssize_t got = 0;
        while ((got = read(client, chunk, sizeof chunk)) > 0) {
            buffer.append(chunk, size_t(got));
            size_t end = 0;
            while ((end = buffer.find('\n')) != std::string::npos) {
                const std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                std::string answer = run(state, line);
                if (wl_display_roundtrip(display) < 0) {
                    std::cerr << "fake_input: the compositor closed the connection\n";
                    return 1;
                }
                answer += '\n';
                if (write(client, answer.data(), answer.size()) < 0)
                    break;
            }
        }
        close(client);
    }
}
