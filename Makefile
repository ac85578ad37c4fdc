# Set-up and everyday commands. `make run` and `make test` install what is
# missing (Debian packages, through apt-get), configure, build and go.

PACKAGES := cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
            libncurses-dev libasound2-dev libcups2-dev libvterm-dev \
            cups-daemon cups-client cups-core-drivers alsa-utils zsh fish mksh
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps build run test test-sanitize sanitize fuzz install uninstall pictures bench clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi

build: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

run: build
	./build/default/vantor

test: build
	ctest --preset default -j $(JOBS)

sanitize: deps
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS)

test-sanitize: sanitize
	ctest --preset sanitize -j $(JOBS)

# `make install PREFIX=~/.local`, or for a package `make install DESTDIR=/tmp/stage PREFIX=/usr`:
# the program goes to $(DESTDIR)$(PREFIX)/bin, the manual page to $(DESTDIR)$(PREFIX)/share/man/man1.
# Every fuzz target for FUZZ_SECONDS each (clang's libFuzzer).
FUZZ_SECONDS ?= 60
fuzz:
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGES) clang libclang-rt-14-dev"
	scripts/fuzz.sh $(FUZZ_SECONDS)

PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install build/default --prefix "$(PREFIX)"

# Removes what `make install` with the same PREFIX and DESTDIR put there: the
# install rules are run into a scratch folder to list their files.
uninstall: build
	@stage=$$(mktemp -d) && trap 'rm -rf "$$stage"' EXIT && \
	DESTDIR="$$stage" cmake --install build/default --prefix "$(PREFIX)" >/dev/null && \
	cd "$$stage" && find . ! -type d | while read -r file; do \
	  target="$(DESTDIR)$${file#.}"; \
	  if [ -e "$$target" ] || [ -L "$$target" ]; then rm -f "$$target" && echo "-- Removed: $$target"; fi; \
	done

# Pictures of the real screens for README.md, one per key script.
pictures: build
	@for script in tools/screenshot/scripts/*.keys; do \
	  picture=docs/images/$$(basename "$$script" .keys).svg; \
	  echo "$$picture"; \
	  ./build/default/tools/screenshot/vantor-screenshot --program ./build/default/vantor \
	    --svg "$$picture" "$$script" || exit 1; \
	done

# The micro-benchmarks, then the whole program in a pseudo-terminal against
# its peers (a few minutes; docs/performance.md reads the figures).
bench:
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGES) python3"
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	./build/bench/bench/vantor_bench
	python3 bench/whole_program.py --vantor build/bench/vantor --echo-peer build/bench/bench/echo_peer

clean:
	rm -rf build
