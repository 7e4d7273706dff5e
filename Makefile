.PHONY: deps test tsan fuzz run bench clean

deps:
	@bash scripts/deps.sh

test: deps
	@bash scripts/test.sh

# The whole suite under ThreadSanitizer (not part of `make test`).
tsan: deps
	@bash scripts/tsan.sh

# Each libFuzzer harness of fuzz/ for FUZZ_SECONDS (default 60) seconds.
FUZZ_SECONDS ?= 60
fuzz:
	@bash scripts/deps.sh --fuzz
	@bash scripts/fuzz.sh $(FUZZ_SECONDS)

# The showcase; ARGS go to the program (e.g. ARGS=--screenshot=shot.png).
ARGS ?=
run: deps
	@bash scripts/run.sh $(ARGS)

bench:
	@bash scripts/deps.sh --bench
	@bash scripts/bench.sh

clean:
	rm -rf build
