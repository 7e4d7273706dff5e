.PHONY: deps test run bench clean

deps:
	@bash scripts/deps.sh

test: deps
	@bash scripts/test.sh

run: deps
	@bash scripts/run.sh

bench:
	@bash scripts/deps.sh --bench
	@bash scripts/bench.sh

clean:
	rm -rf build
