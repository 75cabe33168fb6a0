// Preloaded into the built program by a dial test: the system's
// getaddrinfo, except that the look-up of one name never answers, as when
// the name server is out of reach, so the test needs no DNS server of its
// own. The look-up says on standard output that it has begun to wait.
#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    using getaddrinfo_fn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real_getaddrinfo = reinterpret_cast<getaddrinfo_fn>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node && std::strcmp(node, "tnc.never-answers.invalid") == 0) {
        static constexpr char line[] = "looking up tnc.never-answers.invalid\n";
        (void)!::write(STDOUT_FILENO, line, sizeof line - 1);
        for (;;) ::pause();
    }
    return real_getaddrinfo(node, service, hints, res);
}
