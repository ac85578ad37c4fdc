# Set-up and everyday commands. `make run` and `make test` install what is
# missing (Debian packages, through apt-get), configure, build and go.

PACKAGES := cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
            libncurses-dev libasound2-dev libcups2-dev libvterm-dev \
            cups-daemon cups-client cups-core-drivers alsa-utils
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps build run test test-sanitize sanitize install uninstall clean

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

PREFIX ?= /usr/local
install: build
	cmake --install build/default --prefix "$(PREFIX)"

uninstall:
	@if [ -f build/default/install_manifest.txt ]; then \
	  xargs -d '\n' rm -f < build/default/install_manifest.txt; \
	fi

clean:
	rm -rf build
