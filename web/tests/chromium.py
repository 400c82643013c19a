"""Headless Chromium driven through chromedriver, as the page's tests and its
benchmark run it: downloads go into a given folder without a prompt, and the
DevTools log records every request."""
import shutil

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def start(downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which('chromium') or '/usr/bin/chromium'
    for argument in ['--headless=new', '--no-sandbox', '--disable-gpu',
                     '--window-size=1400,900', '--autoplay-policy=no-user-gesture-required']:
        options.add_argument(argument)
    options.add_experimental_option('prefs', {
        'download.default_directory': downloads,
        'download.prompt_for_download': False,
        'profile.default_content_setting_values.automatic_downloads': 1,
    })
    options.set_capability('goog:loggingPrefs', {'performance': 'ALL', 'browser': 'ALL'})
    service = Service(shutil.which('chromedriver') or '/usr/bin/chromedriver')
    driver = webdriver.Chrome(service=service, options=options)
    driver.execute_cdp_cmd('Browser.setDownloadBehavior',
                           {'behavior': 'allow', 'downloadPath': downloads})
    return driver
