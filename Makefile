# The two commands a newcomer needs:
#   make run    install what building needs, build, start the tray tool
#   make test   install the test desktops too, build everything, run the whole suite in a throwaway desktop
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
# WERROR=ON makes every compiler warning an error (what CI builds with).
WERROR ?= OFF

.PHONY: all bootstrap build configure-all build-all run test test-gnome test-asan demo measure bench-upload bench-encode \
	fuzz-upload fuzz-capture bench-overlay clean install package windows-check

all: build

bootstrap:
	@scripts/bootstrap build

# The tests and benchmarks need the test desktops' packages to configure, which
# only `make test` installs: a first `make run` or `make install` leaves them
# out; a build that has them keeps them.
# A build that exists is configured again only when WERROR is asked for and
# differs from what it has: `cmake --build` itself reconfigures when a
# CMakeLists.txt changed, and a needless configure step costs seconds.
build: bootstrap
	@if ! test -f $(BUILD)/CMakeCache.txt; then \
		cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRELPIX_WERROR=$(WERROR) -DBUILD_TESTING=OFF >/dev/null; \
	elif [ "$(origin WERROR)" != file ] && ! grep -qx "KESTRELPIX_WERROR:BOOL=$(WERROR)" $(BUILD)/CMakeCache.txt; then \
		cmake -S . -B $(BUILD) -DKESTRELPIX_WERROR=$(WERROR) >/dev/null; \
	fi
	@cmake --build $(BUILD) -j $(JOBS)

# The program with its tests and benchmarks, and everything they run on.
configure-all:
	@scripts/bootstrap build test
	@cmake --preset default -B $(BUILD) -DKESTRELPIX_WERROR=$(WERROR) >/dev/null

build-all: configure-all
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-tray $(BUILD)/kestrelpix

# The X11 suite in one X11 desktop; then the tests labelled wayland (sway),
# gnome (GNOME Shell) and kde (KDE Plasma), each of which starts a desktop of
# its own. All run; any failing fails.
test: build-all
	@scripts/bootstrap gnome
	@status=0; \
	scripts/desktop-session ctest --test-dir $(BUILD) -LE 'wayland|gnome|kde' --output-on-failure || status=1; \
	ctest --test-dir $(BUILD) -L wayland --output-on-failure || status=1; \
	ctest --test-dir $(BUILD) -L gnome --output-on-failure || status=1; \
	ctest --test-dir $(BUILD) -L kde --output-on-failure || status=1; \
	exit $$status

# The tests labelled gnome alone, each on a GNOME Shell of its own.
test-gnome: build-all
	@scripts/bootstrap gnome
	ctest --test-dir $(BUILD) -L gnome --output-on-failure

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (no benchmarks: their ratios mean nothing there). The tests start the real
# program and helpers whose output nobody reads: every report of every
# process goes to a file of its own in ASAN_REPORTS, and any report fails the run.
ASAN_REPORTS = $(abspath $(ASAN_BUILD))/sanitizer-reports
test-asan:
	@scripts/bootstrap build test gnome
	@cmake --preset asan -B $(ASAN_BUILD) -DKESTRELPIX_WERROR=$(WERROR) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@rm -rf $(ASAN_REPORTS) && mkdir -p $(ASAN_REPORTS)
	@status=0; \
	export ASAN_OPTIONS=detect_leaks=0:log_path=$(ASAN_REPORTS)/asan UBSAN_OPTIONS=print_stacktrace=1:log_path=$(ASAN_REPORTS)/ubsan; \
	scripts/desktop-session ctest --test-dir $(ASAN_BUILD) -LE 'wayland|gnome|kde' --output-on-failure || status=1; \
	ctest --test-dir $(ASAN_BUILD) -L wayland --output-on-failure || status=1; \
	ctest --test-dir $(ASAN_BUILD) -L gnome --output-on-failure || status=1; \
	ctest --test-dir $(ASAN_BUILD) -L kde --output-on-failure || status=1; \
	if [ -n "$$(ls -A $(ASAN_REPORTS))" ]; then \
		echo "test-asan: sanitizer reports:"; head -n 40 $(ASAN_REPORTS)/*; status=1; fi; \
	exit $$status

# startUpload to posted request against the stand-in site, as a ratio to one plain PNG encode.
bench-upload: build-all
	scripts/desktop-session $(BUILD)/bench/bench_upload

# The PNG writer against Qt's on realistic 1080p and 4K screenshots: encode time,
# size, and encode + transfer at 20 and 100 Mbit/s. Best run on an idle machine.
bench-encode: build
	QT_QPA_PLATFORM=offscreen $(BUILD)/bench/bench_encode $(ARGS)

# libFuzzer on the two site reply readers and the PNG writer (clang, ASan + UBSan); FUZZ_SECONDS per target.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 120
fuzz-upload:
	@scripts/bootstrap build fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRELPIX_FUZZ=ON \
		-DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_login_reply fuzz_upload_reply fuzz_png_writer
	@mkdir -p $(FUZZ_BUILD)/corpus/login $(FUZZ_BUILD)/corpus/upload $(FUZZ_BUILD)/corpus/png
	@status=0; \
	$(FUZZ_BUILD)/fuzz/fuzz_login_reply -max_total_time=$(FUZZ_SECONDS) -dict=fuzz/login_reply.dict \
		$(FUZZ_BUILD)/corpus/login fuzz/seeds/login || { echo "fuzz-upload: fuzz_login_reply found a fault"; status=1; }; \
	$(FUZZ_BUILD)/fuzz/fuzz_upload_reply -max_total_time=$(FUZZ_SECONDS) \
		$(FUZZ_BUILD)/corpus/upload fuzz/seeds/upload || { echo "fuzz-upload: fuzz_upload_reply found a fault"; status=1; }; \
	$(FUZZ_BUILD)/fuzz/fuzz_png_writer -max_total_time=$(FUZZ_SECONDS) \
		$(FUZZ_BUILD)/corpus/png fuzz/seeds/png || { echo "fuzz-upload: fuzz_png_writer found a fault"; status=1; }; \
	exit $$status

# libFuzzer on the reader of the portals' PNG files against Qt's reader (clang,
# ASan + UBSan), seeded with files of every row filter and the kinds it leaves to Qt
# (each seed begins with a byte of its own: 0 puts the chunks' checksums right).
fuzz-capture:
	@scripts/bootstrap build fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRELPIX_FUZZ=ON \
		-DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_png_reader
	@mkdir -p $(FUZZ_BUILD)/corpus/png-reader
	$(FUZZ_BUILD)/fuzz/fuzz_png_reader -max_total_time=$(FUZZ_SECONDS) $(FUZZ_BUILD)/corpus/png-reader fuzz/seeds/png-reader

# What a repaint of the selection overlay costs against a bare draw of the
# photograph, at 3840x2160 and 7680x4320. Best run on an otherwise idle machine.
bench-overlay: build-all
	QT_QPA_PLATFORM=offscreen $(BUILD)/bench/overlay_bench

# One capture and upload on a virtual display, as a person would do it; prints
# the link and saves pictures of the overlay and the balloon in DEMO_OUT.
# WAYLAND=1 does it on the Wayland desktop (sway and its Screenshot portal),
# DESKTOP=gnome on GNOME Shell.
# It builds in a folder of its own: the helpers it runs come with the tests,
# which BUILD need not have, and BUILD is left as it was.
DEMO_OUT ?= demo-output
DEMO_BUILD ?= build-demo
demo:
	@scripts/bootstrap build desktop $(if $(filter gnome,$(DESKTOP)),gnome)
	@test -f $(DEMO_BUILD)/CMakeCache.txt || \
		cmake -S . -B $(DEMO_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
	@cmake --build $(DEMO_BUILD) -j $(JOBS) --target kestrelpix show_picture virtual_pointer
	scripts/demo $(if $(filter gnome,$(DESKTOP)),--gnome,$(if $(WAYLAND),--wayland)) $(DEMO_BUILD) $(DEMO_OUT)

# Print Screen to overlay, Return to link, and memory, of the real program.
measure: build-all
	scripts/measure $(BUILD)

# The program, its desktop entry, icons and manual page under PREFIX; with
# DESTDIR, staged under that folder instead (e.g. for a package).
PREFIX ?= /usr/local
install: bootstrap
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target kestrelpix kestrelpix_docs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package (in PACKAGE_BUILD), from a build of the program alone, checked by lintian.
PACKAGE_BUILD ?= build-package
package:
	@scripts/bootstrap build package
	@cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	@cd $(PACKAGE_BUILD) && cpack -G DEB
	lintian --fail-on error $(PACKAGE_BUILD)/kestrelpix_*.deb

# Configure for Windows with MinGW-w64 and compile every file of the Windows
# program and portable tests against the Windows headers (no link: see README).
MINGW_BUILD ?= build-mingw
windows-check:
	@scripts/bootstrap build windows
	scripts/windows-check $(MINGW_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD) $(MINGW_BUILD) $(DEMO_BUILD)
