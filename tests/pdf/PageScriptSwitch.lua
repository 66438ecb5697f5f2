-- The pdf suite's page script: a test's own script when ONDREL_TEST_PAGE_SCRIPT
-- names one, else the script the build compiled (ONDREL_PAGE_SCRIPT), so that
-- one test process can play the script's part in small cases and still import
-- with the real script.
dofile(os.getenv("ONDREL_TEST_PAGE_SCRIPT") or os.getenv("ONDREL_PAGE_SCRIPT"))
