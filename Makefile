# The two set-up commands: `make run` and `make test`.
JOBS ?= $(shell nproc)
GENERATOR := -G Ninja

.PHONY: all deps run play test tsan stress bench build-run build-test build-tsan clean

all: build-run

deps:
	bash Tools/install-deps.sh

# The programs (and the black-box suite's one helper; the suite runs against
# this tree too): unit tests and benchmarks are built by build-test and bench.
build-run: deps
	cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DTARNWELL_BLACKBOX=ON
	cmake --build build -j $(JOBS)

# Options for the Agent: make run AGENT_OPTIONS="--port=1200 --autoclosedelay=60"
AGENT_OPTIONS ?=
run: build-run
	bash Tools/run-agent.sh build $(AGENT_OPTIONS)

# The player's whole path on this display: the publisher stand-in on the
# loopback, then the built setup program from its media (README, "Try it as
# a player"). Ctrl+C ends it.
play: build-run
	/usr/bin/python3 Tools/Publisher/publisher.py play build/play --bundles build/bundles

build-test: deps
	cmake -S . -B build-test $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DTARNWELL_SANITIZE=address,undefined
	cmake --build build-test -j $(JOBS)

# The threaded areas' test programs alone (Tests/CMakeLists.txt names them),
# built with ThreadSanitizer in a tree of their own.
build-tsan: deps
	cmake -S . -B build-tsan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DTARNWELL_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS) --target tsan_programs

tsan: build-tsan
	bash Tools/run-tests.sh build-tsan $(JOBS) -L tsan

# Every test against the sanitizer build, then the black-box suite against
# the optimised programs `make run` builds (timing differs there), then the
# threaded areas' tests under ThreadSanitizer. A test that fails is run once
# more, so a single unlucky schedule on a loaded machine is told apart from a
# fault that shows every time; those that passed only then are listed at the
# end.
test: build-test build-run build-tsan
	bash Tools/run-tests.sh build-test $(JOBS); sanitized=$$?; \
	bash Tools/run-tests.sh build $(JOBS) -L blackbox; optimised=$$?; \
	bash Tools/run-tests.sh build-tsan $(JOBS) -L tsan; threads=$$?; \
	exit $$(( sanitized || optimised || threads ))

# Longer runs of the seeded harnesses than the suite's: twenty times as
# many archive sessions, a thousand kills right after an answered change,
# thirty updates killed between their download's end and their own, two
# hundred kills of an installer run replacing a game, and twenty traced
# installer runs each cut off by a simulated power cut after success.
STRESS_KILLS ?= 1000
UPDATE_KILLS ?= 30
STRESS_INSTALLER_KILLS ?= 200
STRESS_POWER_CUTS ?= 20
stress: build-test
	cd build-test && TARNWELL_STRESS=20 ctest -R 'ArchiveSessions' --output-on-failure
	TARNWELL_BINARY_DIR=$(CURDIR)/build-test TARNWELL_STRESS_KILLS=$(STRESS_KILLS) \
	  /usr/bin/python3 -m pytest -q -p no:cacheprovider Tests/BlackBox/test_acknowledged_changes.py
	TARNWELL_BINARY_DIR=$(CURDIR)/build-test TARNWELL_STRESS_UPDATE_KILLS=$(UPDATE_KILLS) \
	  /usr/bin/python3 -m pytest -q -p no:cacheprovider Tests/BlackBox/test_update_flows.py -k killed_after
	TARNWELL_BINARY_DIR=$(CURDIR)/build-test TARNWELL_STRESS_INSTALLER_KILLS=$(STRESS_INSTALLER_KILLS) \
	  /usr/bin/python3 -m pytest -q -p no:cacheprovider Tests/BlackBox/test_installer_kills.py
	TARNWELL_BINARY_DIR=$(CURDIR)/build-test TARNWELL_STRESS_POWER_CUTS=$(STRESS_POWER_CUTS) \
	  /usr/bin/python3 -m pytest -q -p no:cacheprovider Tests/BlackBox/test_power_cuts.py

# Benchmarks against their peers (not a set-up step): see Tests/Bench/.
bench: deps
	bash Tests/Bench/run.sh

clean:
	rm -rf build build-test build-tsan
