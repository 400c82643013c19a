"""The page from the keyboard and for screen readers, and how it looks, in a
real browser (headless Chromium): every control is reached with Tab and says
what it acts on, the focus stays on its row after a row action and moves
between rows with the arrow keys and Tab, headers tell how the table is
sorted, the header's columns stay over the rows', nothing is clipped, and
long texts show whole.

    python3 page_access_test.py PAGE ARCHIVE_PACK ARCHIVE_UNPACK
"""
import os
import sys
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

import page_support
from page_support import write_pair

page_support.configure(*sys.argv[1:4])

ACTIVE = ('const at = document.activeElement;'
          'return [at.id, at.getAttribute("aria-label"), at.closest("[data-entry]") ?'
          ' Number(at.closest("[data-entry]").dataset.position) : -1];')


class keyboard(page_support.page_case):
    def many(self, count, name='many'):
        """A pair of count text entries (no play button: four controls a row)."""
        folder = self.folder(name)
        write_pair(folder, [(at, b'e%03d.txt' % at, b'x') for at in range(count)])
        self.open_pair(folder, count)

    def active(self):
        return self.script(ACTIVE)

    def press(self, *keys, times=1):
        actions = ActionChains(self.driver)
        for _ in range(times):
            actions.send_keys(*keys)
        actions.perform()

    def test_every_control_of_the_header_is_reached_with_tab(self):
        self.open_pair(self.clean_pair(), 4)
        self.script('document.activeElement.blur()')
        reached = set()
        for _ in range(20):
            self.press(Keys.TAB)
            reached.add(self.active()[0])
        self.assertLessEqual({'open-files', 'open-folder', 'filter', 'extract-all', 'add-files',
                              'save', 'save-folder'}, reached)

    def test_tab_and_the_arrow_keys_go_on_past_the_rows_drawn(self):
        self.many(200)
        self.row('e000.txt').find_element('css selector', 'button.extract').click()
        self.press(Keys.TAB, times=4 * 60)
        self.assertEqual(self.active(), ['', 'Extract e060.txt', 60])
        back = lambda: ActionChains(self.driver).key_down(Keys.SHIFT).send_keys(Keys.TAB) \
            .key_up(Keys.SHIFT).perform()
        back()
        self.assertEqual(self.active()[1:], ['Select e060.txt', 60])
        back()
        self.assertEqual(self.active()[1:], ['Replace e059.txt with a file', 59])
        self.press(Keys.ARROW_DOWN, times=100)
        self.assertEqual(self.active()[1:], ['Replace e159.txt with a file', 159])
        self.press(Keys.ARROW_UP)
        self.assertEqual(self.active()[1:], ['Replace e158.txt with a file', 158])
        self.press(Keys.END)
        self.assertEqual(self.active()[1:], ['Replace e199.txt with a file', 199])
        self.press(Keys.HOME)
        self.assertEqual(self.active()[1:], ['Replace e000.txt with a file', 0])

    def test_the_focus_stays_on_the_row_after_a_row_action(self):
        self.many(50)
        self.row('e005.txt').find_element('css selector', 'button.extract').click()
        self.press(Keys.TAB)
        self.assertEqual(self.active()[1], 'Delete e005.txt')
        self.press(Keys.ENTER)
        self.wait_for(lambda: self.row_attribute('e005.txt', 'data-edit') == 'deleted')
        # The row's delete button is its undelete now.
        self.assertEqual(self.active()[1], 'Undelete e005.txt')
        self.press(Keys.ENTER)
        self.wait_for(lambda: self.row_attribute('e005.txt', 'data-edit') is None)
        self.assertEqual(self.active()[1], 'Delete e005.txt')

    def test_row_controls_say_which_entry(self):
        self.open_pair(self.clean_pair(), 4)
        row = self.row('sfx/a.wav')
        labels = [control.get_attribute('aria-label')
                  for control in row.find_elements('css selector', 'button, input')]
        self.assertEqual(labels, ['Select sfx/a.wav', 'Play sfx/a.wav', 'Extract sfx/a.wav',
                                  'Delete sfx/a.wav', 'Replace sfx/a.wav with a file'])

    def test_sortable_headers_carry_aria_sort(self):
        self.open_pair(self.clean_pair(), 4)
        sorts = lambda: {key: self.element('#sort-' + key).get_attribute('aria-sort')
                         for key in ('id', 'name', 'start', 'size', 'type', 'problem')}
        self.assertEqual(set(sorts().values()), {'none'})
        self.element('#sort-name').click()
        self.assertEqual(sorts()['name'], 'ascending')
        self.element('#sort-name').click()
        self.assertEqual(sorts()['name'], 'descending')
        self.assertEqual([value for key, value in sorts().items() if key != 'name'], ['none'] * 5)


class look(page_support.page_case):
    def test_the_header_stays_over_its_columns(self):
        for count in [3, 300]:
            with self.subTest(count):
                self.driver.refresh()
                folder = self.folder('look-%d' % count)
                write_pair(folder, [(at, b'e%03d.txt' % at, b'x') for at in range(count)])
                self.open_pair(folder, count)
                lefts = self.script(
                    'const row = document.querySelector("[data-entry]");'
                    'return ["id", "name", "start", "size", "type", "problem"].map((key) => ['
                    ' document.getElementById("sort-" + key).getBoundingClientRect().left,'
                    ' row.querySelector("." + key).getBoundingClientRect().left]);')
                for header, cell in lefts:
                    self.assertAlmostEqual(header, cell, delta=0.5)

    def test_row_controls_and_types_are_not_clipped(self):
        self.driver.set_window_size(1366, 800)
        self.open_pair(self.clean_pair(), 4)
        found = self.script(
            'const row = document.querySelector("[data-entry]:last-child");'
            'const right = document.getElementById("viewport").getBoundingClientRect().left +'
            ' document.getElementById("viewport").clientWidth;'
            'return [...row.querySelectorAll(".actions > *, .type")].map((element) =>'
            ' [element.className, element.scrollWidth <= element.clientWidth,'
            '  element.getBoundingClientRect().right <= right]);')
        self.assertEqual(found, [[kind, True, True] for kind in
                                 ('type', 'play', 'extract', 'delete', 'pick')])

    def test_long_names_and_problems_show_whole(self):
        folder = self.folder('long')
        name = b'voice/' + b'very_long_name_' * 15 + b'.wav'
        write_pair(folder, [(1, name, (500, 10)), (2, b'x.wav', b'x')])
        self.open_pair(folder, 2)
        row = self.row(name.decode())
        cells = {kind: row.find_element('css selector', '.' + kind) for kind in ('name', 'problem')}
        self.assertEqual(cells['name'].get_attribute('title'), name.decode())
        self.assertEqual(cells['problem'].get_attribute('title'), 'runs past the end of soundgc.big')
        row.find_element('css selector', 'button.extract').click()
        height = self.script('return arguments[0].querySelector(".whole").getBoundingClientRect()'
                             '.height', cells['name'])
        self.assertGreater(height, 28)

    def test_focus_moves_nothing_in_the_layout(self):
        # A focused row grew and shifted its cells: a click that focused it missed its checkbox.
        self.driver.set_window_size(1366, 800)
        folder = self.folder('focus')
        name = b'voice/en/' + b'a_rather_long_line_name_' * 2 + b'0001.wav'
        write_pair(folder, [(1, name, (500, 10)), (2, b'x.wav', b'x')])
        self.open_pair(folder, 2)
        boxes = ('const boxes = [...document.querySelectorAll("[data-entry] > *, [data-entry] input")]'
                 '.map((part) => { const box = part.getBoundingClientRect();'
                 ' return [box.left, box.top, box.width, box.height]; });'
                 'return boxes;')
        before = self.script(boxes)
        self.script(page_support.FIND_ROW + 'row.querySelector("button.extract").focus()', name.decode())
        self.assertEqual(self.script(boxes), before)
        self.script('document.activeElement.blur()')
        box = self.row(name.decode()).find_element('css selector', 'input.select')
        ActionChains(self.driver).move_to_element(box).click().perform()
        self.wait_for(lambda: self.element('#selected').text == '1 selected')

    def test_counts_read_as_words(self):
        folder = self.folder('one')
        write_pair(folder, [(1, b'a.wav', b'a')])
        self.open_pair(folder, 1)
        self.assertTrue(self.status().startswith('1 entry, '), self.status())
        self.element('#extract-all').click()
        self.downloaded('soundgc.zip')
        self.assertEqual(self.status(), '1 entry in soundgc.zip.')


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
