# Set-up and everyday commands. Each target installs the Debian packages it
# needs that are missing (scripts/deps.sh: apt-get, as root or through sudo,
# starting and enabling no system service), configures, builds and goes.
#
#   make run / install / uninstall / pictures   need the build packages only
#   make deb                                    also dpkg-dev and file
#   make test / test-sanitize / fuzz / bench    also install the test packages
#
# Without apt-get, or without root and sudo, scripts/deps.sh says what to
# install and how to build with CMake alone (README.md).

# To build and run the program.
BUILD_PACKAGES := \
	cmake \
	g++ \
	make \
	pkg-config \
	libncurses-dev \
	libasound2-dev \
	libcups2-dev \
	zlib1g-dev
# Only for the tests (one a line, so lists from elsewhere merge line by line).
TEST_PACKAGES := \
	libgtest-dev \
	libgmock-dev \
	libbenchmark-dev \
	libvterm-dev \
	cups-daemon \
	cups-client \
	cups-core-drivers \
	cups-filters \
	alsa-utils \
	zsh \
	fish \
	mksh \
	python3

# To build the Debian package: dpkg-shlibdeps works out its Depends.
DEB_PACKAGES := \
	dpkg-dev \
	file

PACKAGES ?= $(BUILD_PACKAGES)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# When configuring fails, most often for a library that is missing.
CONFIGURE_FAILED := { echo "make: CMake could not configure the build; README.md ('Building with CMake alone') names the libraries it needs" >&2; exit 1; }

# The program alone (no tests): what run, install and uninstall use.
RELEASE := build/release
# Where `make run` runs the program, so its data files stay out of the checkout.
RUN_FOLDER := build/run

.PHONY: all deps test-deps release build run test check-layers test-sanitize sanitize fuzz install uninstall deb pictures bench mutants mutants-check clean

all: release

deps:
	@scripts/deps.sh $(PACKAGES)

test-deps:
	@$(MAKE) --no-print-directory deps PACKAGES="$(BUILD_PACKAGES) $(TEST_PACKAGES)"

release: deps
	cmake --preset release >/dev/null || $(CONFIGURE_FAILED)
	cmake --build --preset release -j $(JOBS)

# The program and every test.
build: test-deps
	cmake --preset default >/dev/null || $(CONFIGURE_FAILED)
	cmake --build --preset default -j $(JOBS)

run: release
	mkdir -p $(RUN_FOLDER)
	cd $(RUN_FOLDER) && "$(CURDIR)/$(RELEASE)/src/vantor"

test: build check-layers
	ctest --preset default -j $(JOBS)

# The layer rule over the includes of src/, tests/, tools/, bench/ and fuzz/:
# none may point up the layers of src/CMakeLists.txt, nor back up inside a folder.
check-layers:
	python3 scripts/check-layers.py

sanitize: test-deps
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS)

test-sanitize: sanitize
	ctest --preset sanitize -j $(JOBS)

# `make install PREFIX=~/.local`, or for a package `make install DESTDIR=/tmp/stage PREFIX=/usr`:
# the program goes to $(DESTDIR)$(PREFIX)/bin, the manual page to $(DESTDIR)$(PREFIX)/share/man/man1,
# the completions to share/bash-completion/completions and share/zsh/site-functions.
PREFIX ?= /usr/local
install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE) --prefix "$(PREFIX)" --strip

# Removes what `make install` with the same PREFIX and DESTDIR put there: the
# install rules are run into a scratch folder to list their files.
uninstall: release
	@stage=$$(mktemp -d) && trap 'rm -rf "$$stage"' EXIT && \
	DESTDIR="$$stage" cmake --install $(RELEASE) --prefix "$(PREFIX)" >/dev/null && \
	cd "$$stage" && find . ! -type d | while read -r file; do \
	  target="$(DESTDIR)$${file#.}"; \
	  if [ -e "$$target" ] || [ -L "$$target" ]; then rm -f "$$target" && echo "-- Removed: $$target"; fi; \
	done

# The Debian package of the release build (stripped, Depends from
# dpkg-shlibdeps): build/release/package/vantor_<version>-1_<arch>.deb.
deb: release
	@$(MAKE) --no-print-directory deps PACKAGES="$(DEB_PACKAGES)"
	cpack --preset release

# Every fuzz target for FUZZ_SECONDS each (clang's libFuzzer).
FUZZ_SECONDS ?= 60
fuzz:
	@$(MAKE) --no-print-directory deps PACKAGES="$(BUILD_PACKAGES) $(TEST_PACKAGES) clang"
	@$(MAKE) --no-print-directory deps PACKAGES="$$(scripts/deps.sh --clang-runtime)"
	scripts/fuzz.sh $(FUZZ_SECONDS)

# Pictures of the real screens for README.md, one per key script. The picture
# tool needs the terminal emulator library, not the tests; it fixes the clock
# (VANTOR_FIXED_CLOCK, TZ=UTC), so a picture whose screen did not change is
# written again byte for byte.
pictures:
	@$(MAKE) --no-print-directory deps PACKAGES="$(BUILD_PACKAGES) libvterm-dev"
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target vantor vantor-screenshot
	@for script in tools/screenshot/scripts/*.keys; do \
	  picture=docs/images/$$(basename "$$script" .keys).svg; \
	  echo "$$picture"; \
	  ./$(RELEASE)/tools/screenshot/vantor-screenshot --program ./$(RELEASE)/src/vantor \
	    --svg "$$picture" "$$script" || exit 1; \
	done

# The micro-benchmarks, then the whole program in a pseudo-terminal against
# its peers (a few minutes; docs/performance.md reads the figures).
bench:
	@$(MAKE) --no-print-directory deps PACKAGES="$(BUILD_PACKAGES) $(TEST_PACKAGES) python3"
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	./build/bench/bench/vantor_bench
	python3 bench/whole_program.py --vantor build/bench/src/vantor --echo-peer build/bench/bench/echo_peer

# The mutation table (tests/mutants/faults.toml): each small fault is put into
# a copy of the tree under build/mutants/ and must make a test fail. On demand,
# not in CI (MUTANT_WORKERS copies side by side); mutants-check, in CI, only
# checks that every fault's text is still in its file.
MUTANT_WORKERS ?= 3
mutants: test-deps
	@$(MAKE) --no-print-directory deps PACKAGES="python3"
	python3 scripts/mutants.py --workers $(MUTANT_WORKERS)

mutants-check:
	python3 scripts/mutants.py --check

clean:
	rm -rf build
